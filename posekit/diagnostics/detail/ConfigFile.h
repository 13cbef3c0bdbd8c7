#pragma once
// Private to posekit/diagnostics: the open file of one configuration load or
// save, shared by the object being loaded or saved and its sub-objects.
//
// A load reads the whole file into memory first and walks it; a save collects
// the bytes and writes them out at the end through a temporary file, so a
// failure part way never leaves a half-written file behind.

#include <cstddef>
#include <string>

namespace IO::detail {

class ConfigFile
{
public:
  ConfigFile() = default;
  explicit ConfigFile(std::string content) : _bytes(std::move(content)) {}

  /// The next byte (0 to 255), or -1 at the end of the file.
  int get()
  {
    if (_position >= _bytes.size())
      return -1;
    return static_cast<unsigned char>(_bytes[_position++]);
  }
  /// The next byte without consuming it, or -1 at the end.
  int peek() const
  {
    return _position < _bytes.size() ? static_cast<unsigned char>(_bytes[_position]) : -1;
  }
  std::size_t position() const { return _position; }
  void seek(std::size_t position) { _position = position; }

  void put(const std::string& text) { _bytes += text; }
  void put(const char* data, std::size_t size) { _bytes.append(data, size); }
  const std::string& bytes() const { return _bytes; }

private:
  std::string _bytes;
  std::size_t _position = 0;
};

} // namespace IO::detail
