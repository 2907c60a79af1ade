// A message's model in the form tests/mail/pymodel.py prints, so that our
// reading of a mail and Python's email package can be compared line by line.
#pragma once

#include <string>
#include <vector>

#include "mail/message.h"

std::vector<std::string> OurModel(TqmMessage& m);
// Python's model of a mail file; script is the path of pymodel.py.
std::vector<std::string> PythonModel(const std::string& script, const std::string& file);
