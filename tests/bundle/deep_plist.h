// Info.plist files nested as deep as a size allows, XML and binary: a dict
// whose first value is arrays nested `depth` deep and whose second is
// CFBundleExecutable, so that a reader finds the name only past the depth.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace deep_plist {

inline std::string xml(std::size_t depth, const std::string& executable) {
  std::string text = "<plist version=\"1.0\"><dict><key>x</key>";
  text.reserve(text.size() + 15 * depth + 100);
  for (std::size_t i = 0; i < depth; ++i) text += "<array>";
  for (std::size_t i = 0; i < depth; ++i) text += "</array>";
  return text + "<key>CFBundleExecutable</key><string>" + executable + "</string></dict></plist>\n";
}

// With `contains_itself`, the innermost array holds itself instead of
// nothing: a list without end in a few bytes.
inline std::string binary(std::size_t depth, const std::string& executable, bool contains_itself = false) {
  // Objects: 0 the dict, 1 "x", 2 "CFBundleExecutable", 3 the name, then
  // the arrays, each holding the next.
  const std::size_t count = 4 + depth;
  const std::size_t ref_size = count <= 0x100 ? 1 : count <= 0x10000 ? 2 : 4;
  auto big_endian = [](std::uint64_t value, std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) out[size - 1 - i] = static_cast<char>(value >> (8 * i));
    return out;
  };
  auto ref = [&](std::size_t index) { return big_endian(index, ref_size); };
  auto ascii = [](const std::string& s) {
    // Marker 0x5n for n < 15, else 0x5f and the length as an integer.
    if (s.size() < 15) return std::string(1, static_cast<char>(0x50 | s.size())) + s;
    return std::string{'\x5f', '\x10', static_cast<char>(s.size())} + s;
  };
  std::string objects[4] = {"\xd2" + ref(1) + ref(2) + ref(4) + ref(3), ascii("x"), ascii("CFBundleExecutable"),
                            ascii(executable)};
  std::string data = "bplist00";
  std::vector<std::uint64_t> at;  // where each object begins
  for (const std::string& object : objects) {
    at.push_back(data.size());
    data += object;
  }
  for (std::size_t k = 0; k < depth; ++k) {
    at.push_back(data.size());
    if (k + 1 < depth)
      data += "\xa1" + ref(4 + k + 1);
    else
      data += contains_itself ? "\xa1" + ref(4 + k) : std::string("\xa0");
  }
  const std::uint64_t table = data.size();
  const std::size_t offset_size = table < 0x100 ? 1 : table < 0x10000 ? 2 : table < 0x1000000 ? 3 : 4;
  for (std::uint64_t offset : at) data += big_endian(offset, offset_size);
  data += std::string(6, '\0') + static_cast<char>(offset_size) + static_cast<char>(ref_size);
  return data + big_endian(count, 8) + big_endian(0, 8) + big_endian(table, 8);
}

// The greatest depth whose file `make` makes in at most `limit` bytes.
inline std::size_t deepest(std::size_t limit, const std::function<std::string(std::size_t)>& make) {
  std::size_t fits = 0, too_deep = 1;
  while (make(too_deep).size() <= limit) fits = too_deep, too_deep *= 2;
  while (too_deep - fits > 1) {
    const std::size_t middle = fits + (too_deep - fits) / 2;
    (make(middle).size() <= limit ? fits : too_deep) = middle;
  }
  return fits;
}

}  // namespace deep_plist
