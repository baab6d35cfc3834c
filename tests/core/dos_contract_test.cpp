// The Dos contract (tests/support/dos_contract.hpp) on the in-memory DOS
// that the core's tests stand on: what it gives the runtime must be what a
// platform gives it.
#include "dos_contract.hpp"

#include <gtest/gtest.h>

#include <string>

#include "fake_dos.hpp"

namespace dvx::test {
namespace {

class FakePlace final : public ContractPlace {
 public:
  Dos& dos() override { return dos_; }
  void put_file(const char* name, const std::string& bytes) override { dos_.add_file(name, bytes); }
  std::string file_bytes(const char* name) override {
    return dos_.has_file(name) ? dos_.file_text(name) : "(missing)";
  }

 private:
  FakeDos dos_;
};

class DosContract : public ::testing::TestWithParam<ContractScenario> {};

TEST_P(DosContract, Holds) {
  FakePlace place;
  Problems problems;
  GetParam().run(place, problems);
  for (const std::string& p : problems) ADD_FAILURE() << p;
}

INSTANTIATE_TEST_SUITE_P(InMemoryDos, DosContract, ::testing::ValuesIn(dos_contract()),
                         [](const auto& scenario) { return std::string(scenario.param.name); });

}  // namespace
}  // namespace dvx::test
