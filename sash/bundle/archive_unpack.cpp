#include "sash/bundle/archive_unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace sash::bundle {

namespace fs = std::filesystem;

namespace {

struct ReaderDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriterDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};
using Reader = std::unique_ptr<archive, ReaderDeleter>;
using Writer = std::unique_ptr<archive, WriterDeleter>;

std::string archive_text(archive* a, const char* fallback) {
  const char* text = archive_error_string(a);
  return text && *text ? text : fallback;
}

// The path's components without empty and "." parts; nullopt when the path
// is absolute or has a ".." component.
std::optional<std::vector<std::string>> safe_components(std::string_view path) {
  if (path.empty() || path.front() == '/') return std::nullopt;
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = end + 1;
  }
  return parts;
}

// The entry's place in `dest` with the bundle's own name dropped: an empty
// path for the bundle directory itself, nullopt for a path that is not safe.
std::optional<fs::path> place_in(const fs::path& dest, std::string_view entry_path) {
  auto parts = safe_components(entry_path);
  if (!parts || parts->empty()) return std::nullopt;
  fs::path out;
  for (std::size_t i = 1; i < parts->size(); ++i) out /= (*parts)[i];
  if (out.empty()) return fs::path();
  return dest / out;
}

bool is_within(const fs::path& inner, const fs::path& root) {
  auto [r, i] = std::mismatch(root.begin(), root.end(), inner.begin(), inner.end());
  return r == root.end();
}

// Where a symbolic link at `link` with `target` would lead, resolved as far
// as the tree exists now.
bool link_stays_inside(const fs::path& dest, const fs::path& link, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  fs::path lexical = (link.parent_path() / fs::path(target)).lexically_normal();
  if (!is_within(lexical, dest)) return false;
  std::error_code ec;
  fs::path physical = fs::weakly_canonical(link.parent_path() / fs::path(target), ec);
  return !ec && is_within(physical, dest);
}

// After unpacking: every symbolic link in the tree must still resolve inside
// it (a later entry can change what an earlier link's target means).
Result<void> check_links(const fs::path& dest) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dest, fs::directory_options::none, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (!it->is_symlink(ec)) continue;
    fs::path resolved = fs::weakly_canonical(it->path(), ec);
    if (ec || !is_within(resolved, dest))
      return Error("the archive entry " + it->path().lexically_relative(dest).string() +
                   " links outside the application bundle");
  }
  if (ec) return Error(ec.message());
  return success();
}

// Inflates every gzip member once, discarding the output, so that the header
// flags, the deflate data, the CRC-32 and the length are all checked: the tar
// reader stops at the archive's end marker and never looks at the trailer.
Result<void> verify_gzip(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 2 || bytes[0] != 0x1f || bytes[1] != 0x8b) return Error("invalid gzip header");
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return Error("out of memory");
  std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&z, inflateEnd);
  std::vector<Bytef> sink(1 << 16);
  z.next_in = const_cast<Bytef*>(bytes.data());
  z.avail_in = static_cast<uInt>(bytes.size());
  for (;;) {
    z.next_out = sink.data();
    z.avail_out = static_cast<uInt>(sink.size());
    int r = inflate(&z, Z_NO_FLUSH);
    if (r == Z_STREAM_END) {
      if (z.avail_in == 0) return success();
      // Another member follows (as `cat a.gz b.gz` makes).
      if (z.avail_in < 2 || z.next_in[0] != 0x1f || z.next_in[1] != 0x8b) return Error("invalid gzip header");
      inflateReset(&z);
      continue;
    }
    if (r == Z_OK) continue;
    if (r == Z_BUF_ERROR) return Error("unexpected end of gzip stream");
    if (r == Z_MEM_ERROR) return Error("out of memory");
    std::string why = z.msg ? z.msg : "";
    if (why == "incorrect data check" || why == "incorrect length check")
      return Error("corrupt gzip stream does not have a matching checksum");
    if (why == "incorrect header check" || why == "unknown compression method" || why == "unknown header flags set" ||
        why == "header crc mismatch")
      return Error("invalid gzip header");
    return Error("corrupt deflate stream");
  }
}

}  // namespace

Result<void> unpack_bundle_archive(std::span<const std::uint8_t> bytes, const fs::path& dest_in) {
  // The update archive is gzip by contract; refuse anything else before
  // libarchive would take it as an uncompressed stream.
  if (auto gzip = verify_gzip(bytes); !gzip) return gzip.take_error();
  std::error_code ec;
  const fs::path dest = fs::canonical(dest_in, ec);
  if (ec) return Error(ec.message());

  Reader reader(archive_read_new());
  Writer writer(archive_write_disk_new());
  if (!reader || !writer) return Error("out of memory");
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  // Secure symlinks: never write through a link already in the tree.
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                   ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_UNLINK);
  if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
    return Error(archive_text(reader.get(), "cannot read the archive"));

  // A bundle is readable by everyone unless the archive says otherwise.
  mode_t top_mode = 0755;
  for (;;) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(reader.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return Error(archive_text(reader.get(), "damaged archive"));
    const char* raw = archive_entry_pathname(entry);
    std::string name = raw ? raw : "";
    auto place = place_in(dest, name);
    if (!place) return Error("the archive entry " + name + " leads outside the application bundle");
    if (place->empty()) {
      // The bundle directory itself: dest becomes the bundle, so it takes
      // the entry's permission bits instead of a private temporary's.
      if (archive_entry_filetype(entry) != AE_IFDIR)
        return Error("the archive entry " + name + " is not the application bundle's directory");
      top_mode = archive_entry_perm(entry) & 0777;
      continue;
    }

    const char* hard = archive_entry_hardlink(entry);
    const auto type = archive_entry_filetype(entry);
    if (!hard && type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
      return Error("the archive entry " + name + " is not a file, directory or link");
    if (hard) {
      auto target = place_in(dest, hard);
      if (!target || target->empty())
        return Error("the archive entry " + name + " links outside the application bundle");
      archive_entry_set_hardlink(entry, target->c_str());
    } else if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (!link_stays_inside(dest, *place, target ? target : ""))
        return Error("the archive entry " + name + " links outside the application bundle");
    }
    archive_entry_set_pathname(entry, place->c_str());

    r = archive_write_header(writer.get(), entry);
    if (r < ARCHIVE_WARN) return Error(archive_text(writer.get(), "cannot unpack the archive"));
    if (archive_entry_size(entry) > 0) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      while ((r = archive_read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK) {
        if (archive_write_data_block(writer.get(), block, size, offset) < ARCHIVE_WARN)
          return Error(archive_text(writer.get(), "cannot unpack the archive"));
      }
      if (r != ARCHIVE_EOF) return Error(archive_text(reader.get(), "damaged archive"));
    }
    if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN)
      return Error(archive_text(writer.get(), "cannot unpack the archive"));
  }
  // Deferred directory permissions and times are applied here.
  if (archive_write_close(writer.get()) < ARCHIVE_WARN)
    return Error(archive_text(writer.get(), "cannot unpack the archive"));
  if (auto links = check_links(dest); !links) return links;
  fs::permissions(dest, static_cast<fs::perms>(top_mode), ec);
  if (ec) return Error(ec.message());
  return success();
}

}  // namespace sash::bundle
