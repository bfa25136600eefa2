// Tests that need the real name of the shared block run in a mount namespace
// of their own with an empty tmpfs on /dev/shm: neither a running station
// nor another test sees their block, and they see no other block.
//
// Call reexecWithPrivateShm() first thing in main(). It starts the test
// program again under `unshare` (as root a mount namespace, otherwise also a
// user namespace that maps the user to root) with the tmpfs mounted, and
// sets TRV_PRIVATE_SHM=1 there. Where that is not possible it goes on in
// place with TRV_PRIVATE_SHM=0, and havePrivateShm() tells the test to skip.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace trv::test {

inline bool havePrivateShm() {
  const char* v = std::getenv("TRV_PRIVATE_SHM");
  return v != nullptr && std::strcmp(v, "1") == 0;
}

inline void reexecWithPrivateShm(int argc, char** argv) {
  if (std::getenv("TRV_PRIVATE_SHM") != nullptr) return;  // already decided (inside, or not possible)
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--gtest_list_tests") == 0) return;  // listing touches nothing
  const std::string mount = "mount -t tmpfs -o mode=1777,size=1m trv-shm /dev/shm";
  const char* namespaces = ::geteuid() == 0 ? "-m" : "-rm";
  const std::string probe = std::string("unshare ") + namespaces + " sh -c '" + mount + "' >/dev/null 2>&1";
  if (std::system(probe.c_str()) != 0) {
    ::setenv("TRV_PRIVATE_SHM", "0", 1);
    return;
  }
  ::setenv("TRV_PRIVATE_SHM", "1", 1);
  std::vector<const char*> args{"unshare", namespaces, "sh", "-c", nullptr};
  const std::string script = mount + " && exec \"$0\" \"$@\"";
  args[4] = script.c_str();
  for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  ::execvp("unshare", const_cast<char* const*>(args.data()));
  ::setenv("TRV_PRIVATE_SHM", "0", 1);  // exec failed: go on here, and skip
}

}  // namespace trv::test
