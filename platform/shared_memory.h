// The named 256-byte shared block between the monitor and the viewer, as a
// POSIX shared-memory object ("/TRV_GAL_READ_MEM_110" under /dev/shm).
//
// Lifetime: the block lives while any program holds it. Every holder keeps
// the object's descriptor with a shared flock(); the one that lets go last
// (it can take the exclusive lock without waiting) removes the name, so a
// later start creates a fresh, zeroed block, as a Windows paging-file mapping
// disappears with its last handle. A name left behind by a program that was
// killed is recognised at the next open (nobody holds it) and repaired: sized
// to kBlockSize, mode 0600, zeroed.
//
// Another program of the same user may truncate the object while it is
// mapped. Where that would raise SIGBUS, a handler (installed by the first
// open) puts a private zero page in place of the block: the program goes on,
// reads zeros, and its writes reach nobody. lost() then says so; the caller
// may stop using the block or open it again.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/shared_gal_block.h"
#include "platform/unique_fd.h"

namespace trv::platform {

class SharedGalMapping {
 public:
  // An empty mapping: data() is nullptr; the programs run without the block.
  SharedGalMapping() = default;

  // Creates the object (mode 0600, sized kBlockBytes) or opens the existing
  // one, takes the holder's shared lock and maps it read-write. Never waits
  // long: a program that keeps the object exclusively locked makes it give
  // up after about 200 ms. Returns an empty mapping (run without the block)
  // when the name is invalid, the object cannot be created or mapped,
  // belongs to another user, is held by others with a size other than
  // kBlockBytes, or stays locked.
  // With `why`, an empty result says there in one line what stood in the
  // way, naming the user who owns the object when it is not ours.
  static SharedGalMapping open(std::string_view name = gal::kShmName, std::string* why = nullptr);

  SharedGalMapping(SharedGalMapping&& other) noexcept;
  SharedGalMapping& operator=(SharedGalMapping&& other) noexcept;
  SharedGalMapping(const SharedGalMapping&) = delete;
  SharedGalMapping& operator=(const SharedGalMapping&) = delete;
  ~SharedGalMapping() { reset(); }

  // The kBlockBytes bytes of the block, or nullptr when empty.
  std::byte* data() const { return data_; }
  static constexpr std::size_t size() { return gal::kBlockBytes; }
  bool valid() const { return data_ != nullptr; }
  explicit operator bool() const { return valid(); }
  // True once the object was shrunk under this mapping and data() points at
  // a private zero page instead (see above). Cheap: one atomic load.
  bool lost() const;
  // Valid, not lost, and the object still has kBlockBytes (one fstat):
  // false also when it was shrunk but no access has faulted yet.
  bool intact() const;

  // The publisher's answer to a block shrunk (or grown) by another program:
  // sizes the object back to kBlockBytes (the bytes past the cut come back
  // as zeros) and, where the zero page stands in, maps the shared block
  // again at the same address, so that data() stays valid and the next
  // publication reaches the readers. Any thread; a write made meanwhile
  // lands on the zero page or on the block, never elsewhere.
  enum class Repair { Intact, Restored, Failed };
  Repair repair();

  // Lets go of the block: unmaps it, removes the name when no other program
  // holds it, closes the descriptor. The mapping is empty afterwards.
  void reset();

 private:
  std::string name_;
  UniqueFd fd_;
  std::byte* data_ = nullptr;
  int slot_ = -1;  // entry in the fault handler's table of live mappings
};

}  // namespace trv::platform
