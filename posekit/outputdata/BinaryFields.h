#pragma once
// Field readers and writers of the record payloads.
//
// Numbers are big-endian: integers of 1, 2, 4 or 8 bytes of either sign, and
// float and double as their IEEE-754 bit patterns. bool and small
// enumerations take 1 byte. Strings are their characters and one zero byte,
// without a length. Byte arrays are raw; their length comes from another
// field.
//
// Writers append to a byte vector. Readers take the vector and a read
// position (a signed 32-bit offset) by reference, and advance it only when
// the whole field was read. Argument errors throw std::invalid_argument;
// fields that run past the end of the buffer throw SerializableError.
//
// Threading: no state; a buffer must not be used by two threads at once.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace ov::eod {

/// Appends the num_bytes bytes of the value (1, 2, 4 or 8) big-endian.
void writeBuffer(std::vector<char>& buffer, const void* value, unsigned num_bytes);
/// Appends the characters and a zero byte.
void writeBuffer(std::vector<char>& buffer, const std::string& text);
/// Appends the data size field: 2 bytes below 65535, else FF FF and 4 bytes.
void writeDataSize(std::vector<char>& buffer, std::uint32_t size);

/// The position after n bytes at pos.
/// Throws std::invalid_argument for a negative pos and SerializableError when
/// fewer than n bytes remain.
std::int32_t checkReadPos(const std::vector<char>& buffer, std::int32_t pos, std::uint32_t n);
/// Reads num_bytes (1, 2, 4 or 8) big-endian bytes into the value, in host
/// order, and advances pos.
void readBuffer(const std::vector<char>& buffer, std::int32_t& pos, void* value,
                unsigned num_bytes);
/// Takes the bytes up to the next zero byte as the text and moves pos past
/// the zero byte.
void readBuffer(const std::vector<char>& buffer, std::int32_t& pos, std::string& text);
/// Copies count bytes into the array and advances pos (0 copies nothing).
void readBuffer(const std::vector<char>& buffer, std::int32_t& pos, unsigned char* array,
                std::uint32_t count);
/// Reads the data size field at pos into *size (when size is not null).
/// Answers false, without throwing, when the field is cut short or fewer
/// payload bytes remain than it announces; pos may then have moved, so
/// callers pass a copy. A negative pos throws std::invalid_argument.
bool readDataSize(const std::vector<char>& buffer, std::int32_t& pos, std::uint32_t* size);

/// The text preceded by blanks up to width characters; longer texts as they
/// are. Fixed-width name fields are cut by the writer, padded with this and
/// stripped again with trimLeft by the reader.
std::string padLeft(const std::string& text, std::size_t width);
/// The text without its leading blanks.
std::string trimLeft(const std::string& text);

/// Typed forms of writeBuffer and readBuffer for a number of the variable's
/// own width. bool reads any nonzero byte as true.
template <class T>
  requires std::is_arithmetic_v<T>
void writeField(std::vector<char>& buffer, T value)
{
  if constexpr (std::is_same_v<T, bool>) {
    const std::uint8_t byte = value ? 1 : 0;
    writeBuffer(buffer, &byte, 1);
  } else {
    writeBuffer(buffer, &value, sizeof(T));
  }
}

template <class T>
  requires std::is_arithmetic_v<T>
void readField(const std::vector<char>& buffer, std::int32_t& pos, T& value)
{
  if constexpr (std::is_same_v<T, bool>) {
    std::uint8_t byte = 0;
    readBuffer(buffer, pos, &byte, 1u);
    value = byte != 0;
  } else {
    readBuffer(buffer, pos, static_cast<void*>(&value), sizeof(T));
  }
}

/// The elements one after another, each as writeField writes it.
template <class T, std::size_t N>
  requires std::is_arithmetic_v<T>
void writeField(std::vector<char>& buffer, const std::array<T, N>& values)
{
  for (const T& value : values)
    writeField(buffer, value);
}

/// Reads the N elements; pos advances only when all of them were there.
template <class T, std::size_t N>
  requires std::is_arithmetic_v<T>
void readField(const std::vector<char>& buffer, std::int32_t& pos, std::array<T, N>& values)
{
  checkReadPos(buffer, pos, static_cast<std::uint32_t>(N * sizeof(T)));
  for (T& value : values)
    readField(buffer, pos, value);
}

} // namespace ov::eod
