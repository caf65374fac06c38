/*
 * Reads and writes the appended-signature layout. ParseTrailer and MakeTrailer check and build the
 * 40-byte trailer, and ReadSignedLayout applies the parse to an open file's last bytes.
 * NewContentBio streams the content to OpenSSL through a custom BIO whose reader pulls fixed
 * blocks with pread. ReplaceWithSigned copies the content into a temporary file beside the target,
 * appends the signature and trailer, and renames it over the target. The input is always read by
 * offset with pread, so its descriptor's position is never used or moved.
 */
#include "platform/openssl/signed_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/posix/descriptor.h"
#include "platform/posix/program_file.h"
#include "platform/trust.h"

namespace platform::openssl {
namespace {

constexpr char kMagic[] = "~Module signature appended~\n";
constexpr std::size_t kMagicSize = sizeof kMagic - 1;
constexpr std::size_t kDescriptorSize = 12;
constexpr std::size_t kBlockSize = 1u << 20;
// The magic without its terminating NUL is 28 bytes; with the 12-byte descriptor it makes up the
// whole trailer.
static_assert(kMagicSize == 28 && kDescriptorSize + kMagicSize == kTrailerSize);

// The content reader: blocks of kBlockSize from the file, handed out in whatever pieces the
// reader asks for, never beyond `remaining`.
struct ContentReader {
  int fd;
  // The next file position to read. remaining counts content bytes not yet read from the file, not
  // those still waiting in the block.
  std::uint64_t offset = 0;
  std::uint64_t remaining;
  std::unique_ptr<unsigned char[]> block{new unsigned char[kBlockSize]};
  // block_start to block_end is the part of the block that has been read but not yet handed out;
  // when they are equal the block must be refilled.
  std::size_t block_start = 0;
  std::size_t block_end = 0;
};

int ReadContent(BIO* bio, char* out, int wanted) {
  auto* reader = static_cast<ContentReader*>(BIO_get_data(bio));
  // Reads here are synchronous, so no result is ever one for OpenSSL to retry.
  BIO_clear_retry_flags(bio);
  if (wanted <= 0 || reader == nullptr)
    return 0;
  // The block is refilled only once it is empty. For example, 2.5 MiB of content is read as 1 MiB,
  // 1 MiB and 0.5 MiB, after which remaining is 0 and reads return 0 for end of data.
  if (reader->block_start == reader->block_end) {
    if (reader->remaining == 0)
      return 0;
    const std::size_t ask =
        reader->remaining < kBlockSize ? static_cast<std::size_t>(reader->remaining) : kBlockSize;
    ssize_t got;
    do {
      got = ::pread(reader->fd, reader->block.get(), ask, static_cast<off_t>(reader->offset));
    } while (got < 0 && errno == EINTR);
    if (got <= 0)
      return -1;  // the file is shorter than it was
    reader->offset += static_cast<std::uint64_t>(got);
    reader->remaining -= static_cast<std::uint64_t>(got);
    reader->block_start = 0;
    reader->block_end = static_cast<std::size_t>(got);
  }
  const std::size_t available = reader->block_end - reader->block_start;
  // Hands out at most what is left in the block. A request for 4096 bytes with 100 left gets 100,
  // and the next call refills.
  const std::size_t taken =
      available < static_cast<std::size_t>(wanted) ? available : static_cast<std::size_t>(wanted);
  std::memcpy(out, reader->block.get() + reader->block_start, taken);
  reader->block_start += taken;
  return static_cast<int>(taken);
}

long ControlContent(BIO* bio, int command, long, void*) {
  auto* reader = static_cast<ContentReader*>(BIO_get_data(bio));
  switch (command) {
    case BIO_CTRL_EOF:
      // End of data means nothing is left either in the file range or in the block; a BIO without
      // a reader counts as ended.
      return reader == nullptr || (reader->remaining == 0 && reader->block_start == reader->block_end);
    case BIO_CTRL_FLUSH:
      // Nothing is ever written, so a flush has nothing to do; every other command answers 0.
      return 1;
    default:
      return 0;
  }
}

int CreateContent(BIO* bio) {
  // OpenSSL refuses reads on a BIO that is not marked initialised. The reader itself is attached
  // later by NewContentBio.
  BIO_set_init(bio, 1);
  return 1;
}

int DestroyContent(BIO* bio) {
  // Deletes the reader attached by NewContentBio, or nothing when none was attached, and clears
  // the pointer.
  delete static_cast<ContentReader*>(BIO_get_data(bio));
  BIO_set_data(bio, nullptr);
  return 1;
}

// The content reader's method, made once. A method that could not be made in full is not kept:
// the next call tries again.
BIO_METHOD* ContentMethod() {
  // The lock makes the first creation happen once across threads. The method is kept for the life
  // of the process.
  static std::mutex lock;
  static BIO_METHOD* method = nullptr;
  const std::lock_guard<std::mutex> held(lock);
  if (method == nullptr) {
    // The index only tells this kind of BIO from others, which nothing here asks. Once OpenSSL has
    // failed to make its first index it never makes one, and the content is read all the same.
    const int index = BIO_get_new_index();
    BIO_METHOD* made =
        BIO_meth_new((index != -1 ? index : BIO_TYPE_NONE) | BIO_TYPE_SOURCE_SINK, "signed file content");
    if (made == nullptr || BIO_meth_set_read(made, ReadContent) != 1 ||
        BIO_meth_set_ctrl(made, ControlContent) != 1 || BIO_meth_set_create(made, CreateContent) != 1 ||
        BIO_meth_set_destroy(made, DestroyContent) != 1) {
      BIO_meth_free(made);
      return nullptr;
    }
    method = made;
  }
  return method;
}

}  // namespace

bool ParseTrailer(const unsigned char* trailer, std::uint64_t file_size, SignedLayout* layout) {
  if (file_size < kTrailerSize)
    return false;
  if (std::memcmp(trailer + kDescriptorSize, kMagic, kMagicSize) != 0)
    return false;
  const unsigned char* d = trailer;
  // The eight leading descriptor bytes must be exactly those that MakeTrailer writes.
  if (d[0] != 0 || d[1] != 0 || d[2] != 2 || d[3] != 0 || d[4] != 0 || d[5] != 0 || d[6] != 0 || d[7] != 0) {
    return false;
  }
  // Big-endian: the bytes 00 00 01 F4 give 500.
  const std::uint32_t size = (std::uint32_t{d[8]} << 24) | (std::uint32_t{d[9]} << 16) |
                             (std::uint32_t{d[10]} << 8) | std::uint32_t{d[11]};
  // With a 1000-byte file and a 500-byte signature, the content is 1000 - 40 - 500 = 460 bytes.
  if (size == 0 || size > kMaxSignatureSize || size > file_size - kTrailerSize)
    return false;
  layout->signature_size = size;
  layout->content_size = file_size - kTrailerSize - size;
  return true;
}

void MakeTrailer(std::uint32_t signature_size, unsigned char* trailer) {
  // Zeroes the descriptor and then sets byte 2 and the length bytes, so ParseTrailer accepts
  // exactly what this writes.
  std::memset(trailer, 0, kDescriptorSize);
  trailer[2] = 2;
  trailer[8] = static_cast<unsigned char>(signature_size >> 24);
  trailer[9] = static_cast<unsigned char>(signature_size >> 16);
  trailer[10] = static_cast<unsigned char>(signature_size >> 8);
  trailer[11] = static_cast<unsigned char>(signature_size);
  std::memcpy(trailer + kDescriptorSize, kMagic, kMagicSize);
}

bool PastCheckedSize(int fd) {
  struct stat info;
  // The size is cast only after it is found positive, so a zero or negative size is never past the
  // bound.
  return ::fstat(fd, &info) == 0 && info.st_size > 0 &&
         static_cast<std::uint64_t>(info.st_size) > kMaxCheckedFileSize;
}

bool ReadSignedLayout(int fd, SignedLayout* layout) {
  struct stat info;
  // Requires a regular file at least as long as the trailer, so the pread offset below cannot be
  // negative.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < static_cast<off_t>(kTrailerSize)) {
    return false;
  }
  const auto file_size = static_cast<std::uint64_t>(info.st_size);
  unsigned char trailer[kTrailerSize];
  // A short read counts as a failure, just as an error does.
  if (::pread(fd, trailer, kTrailerSize, static_cast<off_t>(file_size - kTrailerSize)) !=
      static_cast<ssize_t>(kTrailerSize)) {
    return false;
  }
  return ParseTrailer(trailer, file_size, layout);
}

BIO* NewContentBio(int fd, std::uint64_t size) {
  BIO_METHOD* method = ContentMethod();
  if (method == nullptr)
    return nullptr;
  // The reader stays owned here until the BIO exists, so a failed BIO_new frees it.
  auto reader = std::make_unique<ContentReader>(ContentReader{fd, 0, size});
  BIO* bio = BIO_new(method);
  if (bio == nullptr)
    return nullptr;
  // The BIO owns the reader from here: its destruction deletes it.
  BIO_set_data(bio, reader.release());
  return bio;
}

int DescriptorOf(const ProgramFile& file) {
  return file.impl().fd.get();
}

std::string ReplaceWithSigned(const ProgramFile& file, const std::string& target, std::uint64_t content_size,
                              const std::vector<unsigned char>& signature) {
  const int input = DescriptorOf(file);
  struct stat info;
  if (::fstat(input, &info) != 0)
    return "cannot read " + target + ": " + std::strerror(errno);
  // mkstemp fills in the six X's, creating a unique file in the target's folder, so the rename
  // stays within one file system.
  std::string temporary = target + ".tidysign-XXXXXX";
  const File output(::mkstemp(temporary.data()));
  if (!output.valid())
    return "cannot write beside " + target + ": " + std::strerror(errno);
  // Removes the temporary file before returning the reason; the output's descriptor closes when it
  // goes out of scope.
  auto fail = [&](const std::string& why) {
    ::unlink(temporary.c_str());
    return why;
  };
  std::vector<unsigned char> block(kBlockSize);
  for (std::uint64_t offset = 0; offset < content_size;) {
    const std::size_t ask =
        static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), content_size - offset));
    const ssize_t got = ::pread(input, block.data(), ask, static_cast<off_t>(offset));
    // A read of 0 before content_size is reached means the input has shrunk since its layout was
    // read.
    if (got <= 0)
      return fail("cannot read " + target);
    if (!posix::WriteAll(output.get(), block.data(), static_cast<std::size_t>(got)))
      return fail("cannot write the signed file");
    offset += static_cast<std::uint64_t>(got);
  }
  unsigned char trailer[kTrailerSize];
  // The trailer records the signature's length, from which ParseTrailer later finds where the
  // content ends.
  MakeTrailer(static_cast<std::uint32_t>(signature.size()), trailer);
  if (!posix::WriteAll(output.get(), signature.data(), signature.size()) ||
      !posix::WriteAll(output.get(), trailer, sizeof trailer) ||
      ::fchmod(output.get(), info.st_mode & 07777) != 0 || ::fsync(output.get()) != 0) {
    return fail("cannot write the signed file");
  }
  // rename replaces the target in one step, so readers see either the old file or the new one,
  // never a partly written one.
  if (::rename(temporary.c_str(), target.c_str()) != 0)
    return fail("cannot replace " + target);
  // An empty string means success.
  return {};
}

}  // namespace platform::openssl
