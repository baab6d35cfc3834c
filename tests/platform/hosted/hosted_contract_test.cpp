// The Dos contract (tests/support/dos_contract.hpp) on the layer the hosted
// platforms share, over an in-memory system: its read buffer and its
// writes must give what any DOS does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "dos_contract.hpp"
#include "platform/hosted/hosted_dos.hpp"

namespace dvx {
namespace {

using test::ContractPlace;
using test::ContractScenario;
using test::dos_contract;
using test::Problems;

// Files by their DOS names; a system handle is the number of the file's
// name in the list of names, its error numbers are DOS's own.
class MemoryFiles final : public HostedDos {
 public:
  std::map<std::string, std::vector<uint8_t>> files;

  uint16_t device_info(uint16_t) override { return 0; }
  bool break_checking() override { return false; }
  void set_break_checking(bool) override {}
  DosStatus create(const char* name, uint16_t& handle) override {
    // An existing name is refused, not cut to nothing; for a new one the map's operator[] then
    // makes the empty file.
    if (files.count(name) != 0) return fail(dos_error::file_exists);
    files[name];
    handle = add_file(native_of(name), false);
    return DosStatus::success();
  }
  DosStatus open(const char* name, Access, uint16_t& handle) override {
    if (files.count(name) == 0) return fail(dos_error::file_not_found);
    return add_opened_file(native_of(name), false, false, handle);
  }
  void wait_for_key() override {}
  [[noreturn]] void end_process(uint8_t) override { throw 0; }

 protected:
  NativeError host_read_at(NativeHandle h, uint8_t* buffer, size_t count, int64_t offset,
                           size_t& done) override {
    const std::vector<uint8_t>& f = file(h);
    // A read at or past the end gives 0 bytes and no error. Testing this first also keeps the
    // unsigned subtraction from wrapping. With 10 bytes, an offset of 6 and a count of 8, 4 are
    // read.
    done = offset >= static_cast<int64_t>(f.size())
               ? 0
               : std::min(count, f.size() - static_cast<size_t>(offset));
    if (done != 0) std::memcpy(buffer, f.data() + offset, done);
    return 0;
  }
  NativeError host_write_at(NativeHandle h, const uint8_t* buffer, size_t count, int64_t offset,
                            size_t& done) override {
    std::vector<uint8_t>& f = file(h);
    // Grows the file but never cuts it. The bytes of a gap are zero: 2 bytes written at offset 10
    // of a 4-byte file make it 12 long, with 4 to 9 zero.
    if (f.size() < static_cast<size_t>(offset) + count)
      f.resize(static_cast<size_t>(offset) + count);
    std::memcpy(f.data() + offset, buffer, count);
    done = count;
    return 0;
  }
  NativeError host_set_length(NativeHandle h, int64_t length) override {
    file(h).resize(static_cast<size_t>(length));
    return 0;
  }
  NativeError host_length(NativeHandle h, int64_t& length) override {
    length = static_cast<int64_t>(file(h).size());
    return 0;
  }
  NativeError host_close(NativeHandle) override { return 0; }
  bool host_write_console(const uint8_t*, size_t) override { return true; }
  DosFailure failure_for(NativeError e) override {
    const uint8_t code = static_cast<uint8_t>(e);
    return {code, code, false, {}};
  }
  bool means_disk_full(NativeError) override { return false; }

 private:
  // Gives a name the same number at every call, its index plus one, so the first name is handle 1
  // and file() takes the one off again. The result of insert is kept because the old end iterator
  // no longer holds.
  NativeHandle native_of(const std::string& name) {
    auto it = std::find(names_.begin(), names_.end(), name);
    if (it == names_.end()) it = names_.insert(names_.end(), name);
    return static_cast<NativeHandle>(it - names_.begin()) + 1;
  }
  std::vector<uint8_t>& file(NativeHandle h) { return files[names_[static_cast<size_t>(h - 1)]]; }

  // Only ever added to: taking a name out would shift the numbers behind it and lead open handles
  // to other files.
  std::vector<std::string> names_;
};

class MemoryPlace final : public ContractPlace {
 public:
  Dos& dos() override { return dos_; }
  void put_file(const char* name, const std::string& bytes) override {
    dos_.files[name].assign(bytes.begin(), bytes.end());
  }
  std::string file_bytes(const char* name) override {
    auto it = dos_.files.find(name);
    // Tells a missing file from an empty one; find is used since operator[] would create the
    // entry.
    if (it == dos_.files.end()) return "(missing)";
    return std::string(it->second.begin(), it->second.end());
  }

 private:
  MemoryFiles dos_;
};

class HostedContract : public ::testing::TestWithParam<ContractScenario> {};

TEST_P(HostedContract, Holds) {
  // A new place for each scenario, so no file or handle is left over from another.
  MemoryPlace place;
  Problems problems;
  GetParam().run(place, problems);
  for (const std::string& p : problems) ADD_FAILURE() << p;
}

// googletest wants test names of letters, digits and underscores, without duplicates, so the
// scenarios' names must keep to that.
INSTANTIATE_TEST_SUITE_P(HostedLayer, HostedContract, ::testing::ValuesIn(dos_contract()),
                         [](const auto& scenario) { return std::string(scenario.param.name); });

}  // namespace
}  // namespace dvx
