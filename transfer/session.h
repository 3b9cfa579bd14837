// What the batch file transfers (ZMODEM, YMODEM, XMODEM-CRC and -1K) run on: the line and the
// clock, the received and the sent files, and the screen, each a narrow interface, so that a
// session is tested and fuzzed alone and the program gives it its own line, drives and
// console.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace transfer {

// The line, the clock and the operator's cancel, as a session sees them.
class Port {
 public:
  virtual ~Port() = default;
  // Queues bytes for the line, in order; never waits.
  virtual void send(const std::uint8_t* data, std::size_t count) = 0;
  // Waits until at least one byte has arrived, the operator cancels, or the monotonic clock
  // reaches deadline_us; gives the bytes read (at most max), 0 at the deadline or a cancel.
  virtual std::size_t receive(std::uint8_t* buffer, std::size_t max, std::int64_t deadline_us) = 0;
  // Microseconds on a clock that never goes back.
  virtual std::int64_t now_us() = 0;
  // The line's speed out in bits a second, 10 bits a byte; 0 when it has none (a pseudo-terminal,
  // a network): what was sent then may have left at once.
  virtual unsigned bits_per_second() = 0;
  // Bytes sent that the line has not taken yet.
  virtual std::size_t output_queued() = 0;
  // Waits until fewer than below bytes are queued, the operator cancels or the deadline.
  virtual void wait_for_room(std::size_t below, std::int64_t deadline_us) = 0;
  // Throws away what is queued and not yet taken (a cancel goes out at once).
  virtual void discard_output() = 0;
  // The operator asked to cancel (ESC, or Ctrl-X five times) since the session began.
  virtual bool cancel_requested() = 0;
};

// A file offered by the sender. Everything in it came over the line.
struct Offer {
  std::string name;                   // as the sender gave it: a path, any bytes
  std::optional<std::uint64_t> size;  // bytes, when the sender told
  std::optional<std::int64_t> mtime;  // seconds since 1970 (UTC), when the sender told
  bool resume_asked = false;          // the sender offers to go on from what is kept (ZCRESUM)
};

// Where received files go.
class Sink {
 public:
  virtual ~Sink() = default;
  enum class Verdict : std::uint8_t {
    write,   // a new (or overwritten) file, from byte 0
    resume,  // the file kept goes on at offset
    skip,    // the operator does not want it
    fail,    // it cannot be created; reason says why
  };
  struct Placement {
    Verdict verdict = Verdict::fail;
    std::uint64_t offset = 0;  // resume: the bytes kept
    std::string shown_name;    // the name it has here, for the screen
    std::string reason;        // fail: why
  };
  // Asks the sender whether its file begins with length bytes whose CRC-32 (zlib's) is crc;
  // a protocol that cannot ask passes none.
  using PrefixCheck = std::function<bool(std::uint64_t length, std::uint32_t crc)>;
  // Finds the file's place: a safe name in the current drive and directory, and for a name that
  // exists, resume (when prefix_matches says the kept bytes begin the offered file, after the
  // operator's answer), overwrite, skip or a new name.
  virtual Placement open(const Offer& offer, const PrefixCheck* prefix_matches) = 0;
  // Appends to the open file at offset + the bytes written since; false when the disk fails.
  virtual bool write(const std::uint8_t* data, std::size_t count) = 0;
  // Closes the open file. complete: all of it arrived (cut to the offered size when there is
  // one, its date set); otherwise it is kept as far as it came and the screen says so.
  // False when the disk failed at the end.
  virtual bool close(bool complete) = 0;
};

// The files a sender sends.
class Source {
 public:
  virtual ~Source() = default;
  struct File {
    std::string name;  // the name to give the receiver (no directory)
    std::uint64_t size = 0;
    std::int64_t mtime = 0;  // seconds since 1970 (UTC)
    std::uint32_t mode = 0644;
  };
  // The number of files to send.
  virtual std::size_t count() = 0;
  // Opens file index (0 .. count-1); false with a reason when it cannot be read.
  virtual bool open(std::size_t index, File& file, std::string& reason) = 0;
  // Reads the open file at offset: the bytes read (fewer only at its end), -1 on an error.
  virtual std::int64_t read_at(std::uint64_t offset, std::uint8_t* buffer, std::size_t count) = 0;
  virtual void close() = 0;
};

// What the operator sees of a session. The session reports; the screen decides how often a
// progress line is drawn.
class Screen {
 public:
  virtual ~Screen() = default;
  // A file begins: its name here, the size when known, the bytes it starts from (a resume).
  virtual void file_begins(std::string_view name, std::optional<std::uint64_t> size,
                           std::uint64_t from) = 0;
  // Bytes of the file done so far, and errors (repeats, bad blocks) in it so far.
  virtual void progress(std::uint64_t bytes, std::uint32_t errors) = 0;
  // The file ended: ok, or why not (empty when skipped by the operator's answer).
  virtual void file_ends(bool ok, std::string_view why) = 0;
  // A line of its own (a renamed file, the peer's refusal).
  virtual void note(std::string_view text) = 0;
};

// How a session ended.
struct Outcome {
  std::size_t files_done = 0;    // arrived whole, or sent and acknowledged
  std::size_t files_failed = 0;  // given up on (a skip is neither)
  bool cancelled = false;        // by the operator, or by the peer's cancel
  std::string why;               // the failure of the session as a whole, empty when none
  bool ok() const { return why.empty() && files_failed == 0 && !cancelled; }
};

}  // namespace transfer
