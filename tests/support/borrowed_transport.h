// Lets a test keep its scripted stream after the client drops the transport
// (as it does with a connection it finds broken).
#pragma once

#include "tests/support/fake_transport.h"

namespace sqlserver::testing {

class BorrowedTransport : public Transport {
 public:
  explicit BorrowedTransport(FakeTransport& t) : t_(t) {}
  Status writeAll(std::string_view bytes) override { return t_.writeAll(bytes); }
  Result<size_t> readSome(uint8_t* into, size_t capacity) override { return t_.readSome(into, capacity); }
  void close() override { t_.close(); }
  void setWaitLimits(const WaitLimits& limits) override { t_.setWaitLimits(limits); }

 private:
  FakeTransport& t_;
};

}  // namespace sqlserver::testing
