/*
 * Builds a zip archive from a list of files through libzip. Each file is added, set to deflate
 * and, with a password, encrypted; these calls only record what is wanted, and the data is read
 * and written when the writer closes. The source files must therefore stay in place until then,
 * and a throw before the close discards the pending archive.
 */
#include "platform/os/zip_archive.h"

#include <zip.h>

#include <cstdio>

#include "platform/core/exceptions.h"
#include "platform/core/files.h"
#include "platform/os/zip_replacing.h"

namespace {

// For example, C:\mail\note.txt gives note.txt; a name without a separator is returned whole.
std::string BaseName(const std::string& name) {
  const size_t cut = name.find_last_of("\\/:");
  return cut == std::string::npos ? name : name.substr(cut + 1);
}

// Owns an archive being written; a failure discards it.
class TZipWriter {
 public:
  explicit TZipWriter(const std::string& path) {
    int error = 0;
    zip_ = OpenZipReplacing(path, ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip_) {
      zip_error_t e;
      zip_error_init_with_code(&e, error);
      const std::string text = zip_error_strerror(&e);
      zip_error_fini(&e);
      throw EInOutError("Cannot create the zip file " + path + ": " + text, 5);
    }
  }
  ~TZipWriter() {
    if (zip_) zip_discard(zip_);
  }
  TZipWriter(const TZipWriter&) = delete;
  TZipWriter& operator=(const TZipWriter&) = delete;

  [[noreturn]] void Fail(const std::string& what) {
    // The text is copied first because it belongs to the archive about to be discarded; the
    // cleared pointer then keeps the destructor from discarding the archive twice.
    const std::string text = zip_strerror(zip_);
    zip_discard(zip_);
    zip_ = nullptr;
    throw EInOutError(what + ": " + text, 5);
  }
  zip_t* Handle() const { return zip_; }
  void Close() {
    if (zip_close(zip_) != 0) Fail("Cannot write the zip file");
    zip_ = nullptr;
  }

 private:
  zip_t* zip_ = nullptr;
};

}  // namespace

void ZipFilesInto(const std::string& archive, const std::vector<std::string>& files,
                  const std::string& password) {
  const std::string path = ResolveFileName(archive);
  TZipWriter writer(path);
  for (const std::string& file : files) {
    const std::string source = ResolveFileName(file);
    if (!FileExists(file)) writer.Fail("Cannot read " + file);
    zip_source_t* data = zip_source_file(writer.Handle(), source.c_str(), 0, -1);
    if (!data) writer.Fail("Cannot read " + file);
    const std::string entry = FileNameToUtf8(BaseName(file));
    const zip_int64_t index = zip_file_add(writer.Handle(), entry.c_str(), data, ZIP_FL_ENC_UTF_8);
    // The archive owns the source only once it is added, so a failed add, such as a second file
    // with the same base name, must free it here.
    if (index < 0) {
      zip_source_free(data);
      writer.Fail("Cannot add " + file);
    }
    if (zip_set_file_compression(writer.Handle(), static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 9) != 0)
      writer.Fail("Cannot compress " + file);
    if (!password.empty() &&
        zip_file_set_encryption(writer.Handle(), static_cast<zip_uint64_t>(index), ZIP_EM_TRAD_PKWARE,
                                password.c_str()) != 0)
      writer.Fail("Cannot encrypt " + file);
  }
  writer.Close();
}
