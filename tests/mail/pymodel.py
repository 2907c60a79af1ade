# Python's email package as an independent reader and writer of mail text.
#   pymodel.py model FILE   prints the message's model, one item a line:
#     from|to|cc <hex name> <hex address>
#     subject <hex bytes>
#     part <hex file name> <type> <charset> <hex data>   (each leaf of the
#       tree but the body; an attached mail is one leaf; the body is the
#       first text/plain leaf without a file name that its disposition
#       does not mark as an attachment, as get_body takes it)
#     source <charset> <hex bytes>   (a body whose bytes differ from its text)
#     body <hex bytes, line ends as LF, trailing line ends dropped>
#   Texts are as the suite shows them: Windows-1252, "?" for characters it
#   lacks. Labels the suite reads as its own text (none, US-ASCII, Latin-1,
#   Windows-1252) keep their bytes, as mail readers read Latin-1 as
#   Windows-1252.
#   pymodel.py subject FILE  prints the subject, unfolded and decoded, as
#     hex of its UTF-8 (every character kept).
#   pymodel.py strict FILE  prints what a strict receiver objects to, one
#     complaint a line: lines over 998 octets, header lines over 78
#     characters that hold a blank they could have been folded at, a part
#     with two Content-Disposition fields, a byte above 127 in a header
#     line or in a part not labelled quoted-printable or base64; nothing
#     for a clean mail. A multipart whose boundary is missing or never
#     comes (a part Python finds no parts in) is one complaint too.
#     Read with Python's strict policy (email.policy.strict), the parser
#     finds no defect, and no type or disposition field carries one (bytes
#     a section's charset cannot decode among them); the one form mail
#     programs write for a name, encoded words inside its quotes
#     (QUOTED_WORDS), is no complaint.
#   pymodel.py names FILE  prints the file name of each leaf that has one,
#     as Python's strict policy reads it: hex of its UTF-8.
#   pymodel.py params FILE  prints each leaf but the body as its type and
#     the parameters of its type but charset, name and boundary, as Python
#     reads them ("text/calendar method=REQUEST").
#   pymodel.py cids FILE  prints, for each "cid:" link of each text/html
#     leaf, "cid <id> <where>": where the part of that Content-ID stands:
#     "related" inside the multipart/related that holds the HTML part (as
#     RFC 2387 places it), "elsewhere" in the mail, or "missing".
#   pymodel.py corpus DIR   writes a set of messages made by Python.
import codecs, email, email.generator, email.policy, io, sys
from email.header import decode_header
from email.message import EmailMessage
from email.utils import getaddresses

ANSI = {None, "", "us-ascii", "ascii", "iso-8859-1", "iso8859-1", "latin1", "latin-1", "windows-1252", "cp1252"}


def shown(data, charset):
    """Bytes of a charset as the suite's text."""
    charset = (charset or "").lower()
    if charset in ANSI:
        return data
    try:
        codecs.lookup(charset)
    except LookupError:
        return data
    return data.decode(charset, "replace").encode("cp1252", "replace")


def header_bytes(value):
    out = b""
    for chunk, charset in decode_header(value):
        out += shown(chunk, charset) if isinstance(chunk, bytes) else chunk.encode("latin-1")
    return out


def name_bytes(name):
    if name is None:
        return b""
    # Only the last part of a path counts, as mail programs take it; a
    # drive prefix ("C:") is a folder part too.
    name = name.replace("\\", "/").rsplit("/", 1)[-1]
    if len(name) >= 2 and name[1] == ":" and name[0].isascii() and name[0].isalpha():
        name = name[2:]
    if "=?" in name:  # encoded words in a quoted name, as mail programs write them
        return header_bytes(name)
    return name.encode("cp1252", "replace")


def addresses(values):
    """getaddresses as RFC 5322 reads: Debian's strict mode gives up on a
    comma inside a comment ("ann@example.com (Lee, Ann)")."""
    try:
        return getaddresses(values, strict=False)
    except TypeError:
        return getaddresses(values)


def norm(data):
    return data.replace(b"\r\n", b"\n").rstrip(b"\n")


def leaves(part):
    """The parts of the tree that are no multipart, in order. A message part
    (an attached mail, a delivery report) is one leaf: its text is its data,
    although the package reads it further."""
    if part.is_multipart() and part.get_content_maintype() != "message":
        for sub in part.get_payload():
            yield from leaves(sub)
    else:
        yield part


def message_text(part):
    """The text of a message part as sent, written again by the package."""
    out = io.BytesIO()
    email.generator.BytesGenerator(out, mangle_from_=False, policy=email.policy.compat32).flatten(part, linesep="\r\n")
    text = out.getvalue()
    # Without the part's own header block (a part of a digest may have none).
    return text[text.index(b"\r\n\r\n") + 4:] if part.keys() else text[2:]


def model(path):
    msg = email.message_from_bytes(open(path, "rb").read(), policy=email.policy.compat32)
    name, addr = (addresses([str(msg.get("From", ""))]) or [("", "")])[0]
    print("from", header_bytes(name).hex(), addr.encode().hex())
    for field in ("To", "Cc"):
        for name, addr in addresses([str(v) for v in msg.get_all(field, [])]):
            if not name and not addr:  # an empty group ("undisclosed-recipients:;")
                continue
            print(field.lower(), header_bytes(name).hex(), addr.encode().hex())
    print("subject", header_bytes(str(msg.get("Subject", ""))).hex())
    body = None
    for part in leaves(msg):
        payload = message_text(part) if part.is_multipart() else part.get_payload(decode=True) or b""
        filename = part.get_filename()
        if body is None and filename is None and part.get_content_type() == "text/plain" and not attachment(part):
            body = (payload, part.get_content_charset())
            continue
        print("part", name_bytes(filename).hex(), part.get_content_type(), part.get_content_charset() or "",
              payload.hex())
    data, charset = body or (b"", None)
    if norm(data) != norm(shown(data, charset)):
        print("source", charset, norm(data).hex())
    print("body", norm(shown(data, charset)).hex())


def attachment(part):
    """A part its sender marked as an attachment (RFC 2183)."""
    return str(part.get("Content-Disposition", "")).split(";")[0].strip().lower() == "attachment"


def params(path):
    msg = email.message_from_bytes(open(path, "rb").read(), policy=email.policy.compat32)
    body = False
    for part in leaves(msg):
        if not body and part.get_filename() is None and part.get_content_type() == "text/plain" and not attachment(part):
            body = True
            continue
        kept = [k + "=" + str(v) for k, v in (part.get_params() or [])[1:] if k.lower() not in ("charset", "name", "boundary")]
        print(" ".join([part.get_content_type()] + kept))


def corpus(folder):
    def base():
        m = EmailMessage()
        m["From"] = "Ann Lee <ann@example.org>"
        m["To"] = "Bob <bob@example.org>, \"Smith, J\" <j@example.org>"
        m["Subject"] = "Plain subject"
        return m

    m = base()
    m.set_content("Hello\nsecond line\n.\n.x\n", cte="7bit")
    yield "plain", m

    m = base()
    del m["Subject"]
    m["Subject"] = "Gr\u00fc\u00df Gott \u2013 caf\u00e9"
    m.replace_header("From", "J\u00fcrgen M\u00fcller <jm@example.org>")
    m.set_content("Caf\u00e9 au lait " + "long words " * 40 + "\nline two\n", cte="quoted-printable")
    yield "encoded", m

    m = base()
    m.set_content("Body text\n", cte="quoted-printable")
    m.add_attachment(bytes(range(256)) * 3, maintype="application", subtype="octet-stream", filename="data.bin")
    m.add_attachment("notes line\nsecond\n", subtype="plain", filename="notes.txt", cte="quoted-printable")
    yield "attachments", m

    # Non-ASCII file names: RFC 2231 in UTF-8, a long one in sections.
    m = base()
    m.set_content("Names\n", cte="7bit")
    m.add_attachment(b"abc", maintype="application", subtype="octet-stream", filename="caf\u00e9 \u00fc.bin")
    m.add_attachment(b"def", maintype="application", subtype="octet-stream",
                     filename="r\u00e9sum\u00e9 " * 12 + ".pdf")
    yield "8bit names", m

    m = base()
    m.set_content("Plain alternative\n", cte="quoted-printable")
    m.add_alternative("<p>HTML alternative</p>\n", subtype="html", cte="quoted-printable")
    yield "alternative", m

    m = base()
    m.set_content("Plain alternative\n", cte="quoted-printable")
    m.add_alternative("<p>HTML</p>\n", subtype="html", cte="quoted-printable")
    m.add_attachment(b"\x00\x01binary" * 100, maintype="image", subtype="png", filename="pic.png")
    yield "mixed", m

    m = base()
    m["X-Folded"] = "a very long header value " * 6
    m.set_content(("x" * 2000) + "\n", cte="quoted-printable")
    yield "longlines", m



def subject(path):
    msg = email.message_from_bytes(open(path, "rb").read(), policy=email.policy.default)
    print(str(msg.get("Subject", "")).encode("utf-8").hex())


def strict(path):
    data = open(path, "rb").read()
    lines = data.split(b"\r\n")
    for number, line in enumerate(lines, 1):
        if len(line) > 998:
            print("line", number, "has", len(line), "octets")
    strict_reader(data)
    msg = email.message_from_bytes(data, policy=email.policy.compat32)
    for part in msg.walk():
        if part.get_content_maintype() == "multipart" and not part.is_multipart():
            print("part", part.get_content_type(), "is a multipart without its boundary")
        if len(part.get_all("Content-Disposition", [])) > 1:
            print("part", part.get_content_type(), "has", len(part.get_all("Content-Disposition")), "Content-Disposition")
        cte = str(part.get("Content-Transfer-Encoding", "7bit")).strip().lower()
        if cte not in ("quoted-printable", "base64") and eight_bit(part):
            print("part", part.get_content_type(), "holds 8-bit data under", cte)
    # Header blocks: the message's and every part's (after a delimiter).
    delimiters, closing = set(), set()
    for part in msg.walk():
        if part.get_boundary():
            b = part.get_boundary().encode()
            delimiters.update({b"--" + b, b"--" + b + b"--"})
            closing.add(b"--" + b + b"--")
    in_header = True
    for number, line in enumerate(lines, 1):
        if line.rstrip() in delimiters:
            in_header = line.rstrip() not in closing
            continue
        if in_header and line == b"":
            in_header = False
            continue
        if in_header and len(line) > 78 and foldable(line):
            print("header line", number, "unfolded:", len(line), "characters")
        if in_header and any(b > 127 for b in line):
            print("header line", number, "holds 8-bit bytes")


# What the package says of encoded words inside a parameter's quotes
# (name="=?utf-8?Q?...?="), the form mail programs write for a name and
# read back; the strict parse itself takes it.
QUOTED_WORDS = ("encoded word inside quoted string", "missing trailing whitespace after encoded-word")


def strict_reader(data):
    try:
        msg = email.message_from_bytes(data, policy=email.policy.strict)
        for part in msg.walk():
            for field in ("Content-Type", "Content-Disposition"):
                for value in part.get_all(field, []):
                    for defect in getattr(value, "defects", ()):
                        if not any(form in str(defect) for form in QUOTED_WORDS):
                            print("strict reader:", field, type(defect).__name__, defect)
            part.get_filename()
    except Exception as e:
        print("strict reader:", type(e).__name__, e)


def names(path):
    msg = email.message_from_bytes(open(path, "rb").read(), policy=email.policy.strict)
    for part in leaves(msg):
        name = part.get_filename()
        if name is not None:
            print(name.encode("utf-8", "surrogateescape").hex())


def eight_bit(part):
    """A byte above 127 in a part's data as it stands in the mail (a message
    part's whole text; a multipart's parts are looked at one by one)."""
    if part.get_content_type() == "message/rfc822" and part.is_multipart():
        return any(b > 127 for b in part.get_payload(0).as_bytes())
    payload = part.get_payload()
    # compat32 keeps the raw bytes above 127 as surrogate escapes.
    return isinstance(payload, str) and any(ord(c) > 127 for c in payload)


def foldable(line):
    """A blank past the first word of the value, within 78 characters."""
    i = 0
    if not line[:1].isspace():
        i = line.find(b":") + 1
    while i < len(line) and line[i:i + 1] in (b" ", b"\t"):
        i += 1
    while i < len(line) and line[i:i + 1] not in (b" ", b"\t"):
        i += 1
    return any(line[k:k + 1] in (b" ", b"\t") for k in range(i + 1, min(79, len(line))))


def cids(path):
    import re
    msg = email.message_from_bytes(open(path, "rb").read(), policy=email.policy.compat32)

    def walk(part, related):
        """Each leaf with the nearest multipart/related above it."""
        if part.is_multipart() and part.get_content_maintype() != "message":
            inner = part if part.get_content_type() == "multipart/related" else related
            for sub in part.get_payload():
                yield from walk(sub, inner)
        else:
            yield part, related

    def ids(tree):
        return {str(leaf.get("Content-ID", "")).strip() for leaf, _ in walk(tree, None)}

    everywhere = ids(msg)
    for leaf, related in walk(msg, None):
        if leaf.get_content_type() != "text/html":
            continue
        text = (leaf.get_payload(decode=True) or b"").decode("latin-1")
        for ref in re.findall(r'cid:([^"\'>\s]+)', text):
            cid = "<" + ref + ">"
            where = "related" if related is not None and cid in ids(related) else \
                "elsewhere" if cid in everywhere else "missing"
            print("cid", ref, where)


if sys.argv[1] == "model":
    model(sys.argv[2])
elif sys.argv[1] == "subject":
    subject(sys.argv[2])
elif sys.argv[1] == "names":
    names(sys.argv[2])
elif sys.argv[1] == "params":
    params(sys.argv[2])
elif sys.argv[1] == "cids":
    cids(sys.argv[2])
elif sys.argv[1] == "strict":
    strict(sys.argv[2])
elif sys.argv[1] == "corpus":
    for name, msg in corpus(sys.argv[2]):
        with open(sys.argv[2] + "/" + name + ".eml", "wb") as f:
            f.write(msg.as_bytes(policy=email.policy.SMTP))
        print(name)
