// The fax windows the shell opens (fax viewer, logs, receiving), until the
// fax subsystem provides them: opening one tells the user that it is not
// available yet.
#pragma once

#include <string>

// Shows "<function> is not available yet" in an information box.
void OpenFaxStandIn(const std::string& function);
