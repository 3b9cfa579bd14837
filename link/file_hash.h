// Whole-file and prefix hashes of the extended link: xxHash's XXH3-128, fed in order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace link_protocol {

using Digest = std::array<std::uint8_t, 16>;

class FileHash {
 public:
  FileHash();
  ~FileHash();
  FileHash(const FileHash&) = delete;
  FileHash& operator=(const FileHash&) = delete;
  void reset();
  void update(const std::uint8_t* data, std::size_t size);
  // The hash of everything fed so far; feeding may go on.
  Digest digest() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace link_protocol
