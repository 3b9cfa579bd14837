// XXH3-128 over a stream of bytes, for the extended link's file checks.
#include "link/file_hash.h"

#include <xxhash.h>

namespace link_protocol {

// Keeps the xxHash type out of the header and ties the state it allocates to the life of the hash
// object.
struct FileHash::State {
  XXH3_state_t* xxh = XXH3_createState();
  ~State() { XXH3_freeState(xxh); }
};

FileHash::FileHash() : state_(std::make_unique<State>()) {
  reset();
}

FileHash::~FileHash() = default;

void FileHash::reset() {
  XXH3_128bits_reset(state_->xxh);
}

void FileHash::update(const std::uint8_t* data, std::size_t size) {
  XXH3_128bits_update(state_->xxh, data, size);
}

Digest FileHash::digest() const {
  XXH128_canonical_t canonical;
  // The canonical form is big-endian on every machine, so digests from both ends can be compared
  // byte by byte.
  XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(state_->xxh));
  Digest d;
  for (std::size_t i = 0; i < d.size(); ++i) d[i] = canonical.digest[i];
  return d;
}

}  // namespace link_protocol
