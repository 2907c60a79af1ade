// What the shell still reaches through this header: the mail components it
// owns (all real now) and the text of the mail functions whose windows do
// not exist yet ("<function> is not available yet").
#pragma once

#include <string>

#include "mail/mail_utils.h"
#include "mail/message.h"
#include "mail/pop.h"
#include "mail/ras.h"
#include "mail/scrambler.h"
#include "mail/smtp.h"

// "<function> is not available yet".
std::string MailNotAvailableText(const std::string& function);
