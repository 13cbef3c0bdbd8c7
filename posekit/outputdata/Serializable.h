#pragma once
// The output record: base of every per-frame result record of the tracking
// library, with its binary form (output-data files, UDP datagrams) and its
// text form (text logs).
//
// Binary form of one record, without padding:
//   object id   1 byte, objectID()
//   data size   2 bytes big-endian; for 65535 and more the escape FF FF and
//               then 4 bytes big-endian (so 65535 is FF FF 00 00 FF FF)
//   payload     dataSize() bytes, as writeData() appends them
// Records follow one another without separators. Fields inside payloads use
// the readers and writers of BinaryFields.h, text columns those of
// TextColumns.h.
//
// Memory: every concrete record class declares OV_EOD_POOLED_RECORD in its
// body and defines it with OV_EOD_DEFINE_POOLED_RECORD (detail/RecordPool.h)
// in its source, so that its objects come from the process-wide pool of
// blocks of its size. Create records with `new` of the concrete class (or
// clone()) and hold them by std::shared_ptr: std::make_shared would bypass
// the pool.
//
// Threading: records are not synchronised. One thread fills a record; others
// read it only after it has been handed over. The pools lock their own
// mutex, so records may be created and destroyed on any thread.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <vector>

namespace ov::eod {

/// Bits of the read status word. While one record is read (its sub-records
/// included) bits are only ever set, never cleared.
/// A record's object id has no registered creation function; the record was
/// skipped.
inline constexpr std::uint32_t STATUS_UNKNOWN_OBJECT_ID = 1;
/// Fewer than 3 bytes remain for a header, the data size field is cut short,
/// or fewer bytes remain after the header than the data size announces.
inline constexpr std::uint32_t STATUS_INSUFFICIENT_DATA = 4;
/// Reading a payload failed, or the payload reader consumed a number of
/// bytes other than the data size.
inline constexpr std::uint32_t STATUS_READ_ERROR = 8;

class Serializable
{
public:
  Serializable() = default;
  Serializable(const Serializable&) = default;
  Serializable& operator=(const Serializable&) = default;
  virtual ~Serializable();

  /// The object id of the class (a constant of each concrete class).
  virtual std::uint8_t objectID() const = 0;
  /// Number of payload bytes that writeData appends.
  virtual std::uint32_t dataSize() const = 0;
  /// Only valid records are written; the base answers true.
  virtual bool isValid() const;
  /// A new record of the same class with the same contents, sub-records
  /// copied deeply.
  virtual std::unique_ptr<Serializable> clone() const = 0;
  /// The text values, one per column of writeColumnNames; no line end.
  virtual void writeValues(std::ostream& out) const = 0;
  /// The text column names; no line end.
  virtual void writeColumnNames(std::ostream& out) const = 0;
  /// Whether a composite may hold only one sub-record of this object id; the
  /// base answers true.
  virtual bool isUniqueSubObject() const;
  /// Appends the payload.
  virtual void writeData(std::vector<char>& buffer) const = 0;
  /// Reads the payload at pos and advances pos past what it read.
  /// Failures throw SerializableError (or std::invalid_argument from the
  /// field readers).
  virtual void readFromBuffer(const std::vector<char>& buffer, std::int32_t& pos) = 0;
  /// The same with status bits instead of exceptions: the base calls the
  /// throwing form and turns a SerializableError into STATUS_READ_ERROR;
  /// other exceptions pass through.
  virtual void readFromBuffer(const std::vector<char>& buffer, std::int32_t& pos,
                              std::uint32_t& status);

  /// Appends the whole record (id, data size field, payload).
  /// An invalid record throws SerializableError and leaves the buffer as it
  /// was; so does a failing writeData.
  void serialize(std::vector<char>& buffer) const;
  /// Writes the whole record with one write call.
  /// requires: the stream is not failed ("output_stream not valid").
  /// Stream errors after the write are the caller's to check.
  void serialize(std::ostream& out) const;
  /// dataSize() plus the header: 3 bytes below 65535, else 7.
  std::uint32_t totalSize() const;

  /// Reads this record at pos. On success pos stands after the record; on any
  /// failure pos is unchanged and status tells why (STATUS_INSUFFICIENT_DATA
  /// for a short buffer, STATUS_READ_ERROR for a payload that does not read or
  /// does not match its data size).
  /// A wrong object id at pos throws SerializableError; a negative pos throws
  /// std::invalid_argument.
  void unSerialize(const std::vector<char>& buffer, std::int32_t& pos, std::uint32_t& status);
  /// Reads this record at pos: true with pos after the record, false (pos
  /// unchanged) when the buffer is too short for the header or the announced
  /// payload. Throws for a wrong object id, a payload that does not match its
  /// data size, and whatever the throwing readFromBuffer throws.
  bool unSerialize(const std::vector<char>& buffer, std::int32_t& pos);
};

/// Writes the record's text values (writeValues).
std::ostream& operator<<(std::ostream& out, const Serializable& record);

/// The header bytes in front of a payload of `size` bytes: 3 or 7.
constexpr std::uint32_t headerSize(std::uint32_t size)
{
  return size < 0xFFFFu ? 3u : 7u;
}

} // namespace ov::eod

/// Declares the class-level allocation of a record class from the pool of
/// blocks of its size; OV_EOD_DEFINE_POOLED_RECORD defines it. A derived
/// class that does not declare its own falls back to the general heap.
#define OV_EOD_POOLED_RECORD                                                                       \
public:                                                                                            \
  static void* operator new(std::size_t size);                                                     \
  static void operator delete(void* block, std::size_t size) noexcept;
