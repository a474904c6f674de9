// What the login asks of a Windows authentication: the first message travels
// in LOGIN7, and every SSPI token the server sends gets an answer (empty: send
// nothing). NTLM is the one kind there is; the login knows only this face.
#pragma once

#include <string>
#include <string_view>

#include "sqlserver/base/result.h"

namespace sqlserver {

class SspiAuthenticator {
 public:
  virtual ~SspiAuthenticator() = default;
  virtual Result<std::string> initialMessage() = 0;
  virtual Result<std::string> answer(std::string_view serverToken) = 0;
};

}  // namespace sqlserver
