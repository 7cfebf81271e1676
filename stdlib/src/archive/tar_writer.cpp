/*
 * Writes files to a sink as GNU tar entries. For each file append_file finds the data regions,
 * builds the headers in memory, writes them in one piece, then copies the data and pads it to a
 * whole block. The header goes out before the data, so the size it states must be met even if the
 * file changes meanwhile. finish comes once, after the last file.
 */
#include "archive/tar_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "archive/archive_rules.h"

namespace vemo::archive {
namespace {

constexpr size_t kBlock = 512;

// `value` in octal, zero-padded, in all but the field's last byte (a NUL); GNU base-256
// when it does not fit.
void put_number(char* field, size_t len, uint64_t value) {
  const size_t digits = len - 1;
  // An 8-byte field has 7 digits, 21 bits, so it holds up to 2097151 in octal; a 12-byte field
  // holds anything below 8 GiB. The first test avoids a shift by 64 or more.
  if (digits * 3 >= 64 || (value >> (digits * 3)) == 0) {
    for (size_t i = digits; i-- > 0;) {
      field[i] = static_cast<char>('0' + (value & 7));
      value >>= 3;
    }
    field[digits] = '\0';
    return;
  }
  std::memset(field, 0, len);
  for (size_t i = len; i-- > 1;) {
    field[i] = static_cast<char>(value & 0xFF);
    value >>= 8;
  }
  // The marker bit goes in last, over the first byte, which the loop leaves free.
  field[0] = static_cast<char>(0x80);
}

struct Header {
  char block[kBlock];
};

Header gnu_header(std::string_view name, const struct stat& st, uint64_t size, char type) {
  Header h{};
  // A name of 100 bytes fills the field without a NUL; a longer one is cut here and given in full
  // by append_file's 'L' entry.
  std::memcpy(h.block, name.data(), std::min<size_t>(name.size(), 100));
  put_number(h.block + 100, 8, st.st_mode & 07777);
  put_number(h.block + 108, 8, st.st_uid);
  put_number(h.block + 116, 8, st.st_gid);
  put_number(h.block + 124, 12, size);
  // A time before 1970 is stored as 0, since put_number takes unsigned values.
  put_number(h.block + 136, 12, st.st_mtime > 0 ? static_cast<uint64_t>(st.st_mtime) : 0);
  h.block[156] = type;
  std::memcpy(h.block + 257, "ustar  ", 8);  // GNU magic and version, NUL-ended
  return h;
}

// Has to come after every other change to the block, as the sum covers all of it, with its own
// field counted as spaces.
void seal(Header& h) {
  std::memset(h.block + 148, ' ', 8);
  unsigned sum = 0;
  for (char c : h.block) sum += static_cast<unsigned char>(c);
  // Six digits, a NUL and then a space fill the field; the largest possible sum, 512 * 255 =
  // 130560, fits in six octal digits.
  put_number(h.block + 148, 7, sum);
  h.block[155] = ' ';
}

// The data regions of a file with holes, or none when it has no hole.
struct Region {
  uint64_t offset, length;
};

// For a 1 MiB file with data only in its first 4096 bytes the result is {0, 4096} and {1048576,
// 0}. Where the system cannot report holes the list is empty and the file is stored in full.
std::vector<Region> data_regions(int fd, uint64_t size) {
  std::vector<Region> regions;
  if (size == 0) return regions;
  off_t first_hole = ::lseek(fd, 0, SEEK_HOLE);
  // The end of a file counts as a hole, so a first hole at or past the size means there is none
  // inside.
  if (first_hole < 0 || static_cast<uint64_t>(first_hole) >= size) return regions;
  off_t at = 0;
  while (static_cast<uint64_t>(at) < size) {
    off_t data = ::lseek(fd, at, SEEK_DATA);
    if (data < 0) break;  // only a hole is left
    off_t hole = ::lseek(fd, data, SEEK_HOLE);
    if (hole < 0) hole = static_cast<off_t>(size);
    regions.push_back({static_cast<uint64_t>(data), static_cast<uint64_t>(hole - data)});
    at = hole;
  }
  // The map ends with the file's end, so a trailing hole keeps the expanded size.
  if (regions.empty() || regions.back().offset + regions.back().length < size) regions.push_back({size, 0});
  return regions;
}

std::string source_failure(int err, const char* when, const std::string& source) {
  return io_text(err) + " when " + when + " " + source;
}

}  // namespace

Expected<bool> TarWriter::append_file(int fd, const std::string& source, const std::string& name) {
  struct stat st {};
  // Nothing may run before this that changes errno, which still holds the reason the open failed.
  if (fd < 0) return error_text(source_failure(errno, "getting metadata for", source));
  if (int err = settle_nonblocking_open(fd, st); err != 0)
    return error_text(source_failure(err, "getting metadata for", source));
  const uint64_t size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
  std::vector<Region> regions = data_regions(fd, size);
  uint64_t stored = size;
  if (!regions.empty()) {
    // Only the data regions are stored, so the header's size is their sum and the full size goes
    // into the sparse fields.
    stored = 0;
    for (const Region& r : regions) stored += r.length;
  }

  std::string out;
  if (name.size() > 100) {
    struct stat none {};
    // The size includes the name's NUL. A 600-byte name is announced as 601 and followed by 424
    // zeros, making two blocks; a 512-byte name gets a whole block of zeros, so the NUL is there
    // too.
    Header link = gnu_header("././@LongLink", none, name.size() + 1, 'L');
    seal(link);
    out.append(link.block, kBlock);
    out += name;
    out.append(kBlock - name.size() % kBlock, '\0');  // the name's NUL and the padding
  }
  Header h = gnu_header(name, st, stored, regions.empty() ? '0' : 'S');
  std::vector<Header> extensions;
  if (!regions.empty()) {
    // The header has room for four regions and each further block for 21. With 30 regions the
    // first extension holds 21 and is flagged as continued, and the second holds the last 5.
    for (size_t i = 0; i < regions.size() && i < 4; ++i) {
      put_number(h.block + 386 + i * 24, 12, regions[i].offset);
      put_number(h.block + 398 + i * 24, 12, regions[i].length);
    }
    h.block[482] = regions.size() > 4 ? 1 : 0;
    put_number(h.block + 483, 12, size);
    for (size_t i = 4; i < regions.size(); i += 21) {
      Header ext{};
      for (size_t j = 0; j < 21 && i + j < regions.size(); ++j) {
        put_number(ext.block + j * 24, 12, regions[i + j].offset);
        put_number(ext.block + 12 + j * 24, 12, regions[i + j].length);
      }
      ext.block[504] = i + 21 < regions.size() ? 1 : 0;
      extensions.push_back(ext);
    }
  }
  // The sparse map is part of the sum, so sealing waits until it is filled in.
  seal(h);
  out.append(h.block, kBlock);
  for (const Header& ext : extensions) out.append(ext.block, kBlock);
  auto wrote = sink_.write(out);
  if (!wrote) return wrote;

  // A file without holes is copied as a single region by the same loop.
  if (regions.empty()) regions.push_back({0, size});
  std::vector<char> buffer(64 * 1024);
  for (const Region& r : regions) {
    uint64_t left = r.length;
    uint64_t at = r.offset;
    while (left > 0) {
      // pread takes its own offset, so the seeks made while looking for holes do not matter.
      // Reading stops at the region's length, which cuts off anything added to the file since.
      ssize_t got = ::pread(fd, buffer.data(), std::min<uint64_t>(left, buffer.size()), static_cast<off_t>(at));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return error_text(source_failure(errno, "reading", source));
      if (got == 0) {
        // The file shrank while it was stored: the header's size still holds, in zeros.
        std::fill(buffer.begin(), buffer.end(), '\0');
        got = static_cast<ssize_t>(std::min<uint64_t>(left, buffer.size()));
      }
      wrote = sink_.write(std::string_view(buffer.data(), static_cast<size_t>(got)));
      if (!wrote) return wrote;
      left -= static_cast<uint64_t>(got);
      at += static_cast<uint64_t>(got);
    }
  }
  // Padding follows the bytes actually stored, not the expanded size: 1000 stored bytes get 24
  // zeros.
  if (stored % kBlock != 0) {
    wrote = sink_.write(std::string(kBlock - stored % kBlock, '\0'));
    if (!wrote) return wrote;
  }
  return true;
}

// Two zero blocks mark the end of a tar archive. The sink itself is left for the caller to finish.
Expected<bool> TarWriter::finish() { return sink_.write(std::string(2 * kBlock, '\0')); }

}  // namespace vemo::archive
