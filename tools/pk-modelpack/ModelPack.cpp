/*
 * Packs each model file into three arrays, tree, names and data, and writes an assembler source
 * that embeds them. run() drives it: it removes the old source, checks the names and files, writes
 * the three files of each table, and writes the source last. Every file goes through QSaveFile, so
 * a failed write leaves no half-written file under its final name. Helpers report failure by
 * throwing PackError, which run() turns into its error text and return code 1. The order of the
 * names in a table and the offsets in its tree depend on each other and must change together.
 */
#include "ModelPack.h"

#include "posekit/foundation/ByteOrder.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>
#include <QtCore/QSet>

#include <limits>
#include <stdexcept>

namespace posekit::modelpack {

namespace {

constexpr std::uint16_t kDirectory = 2;
constexpr std::uint16_t kPlainFile = 0;
constexpr std::uint16_t kCountry = 0;  // any country
constexpr std::uint16_t kLanguage = 1; // the C locale, which every lookup falls back to
constexpr std::uint64_t kMaxFileSize = std::numeric_limits<std::uint32_t>::max();
// One mebibyte per read bounds the memory that writeData needs, whatever the model's size.
constexpr int kCopyChunk = 1 << 20;

// A failure of the packer; run() reports its text.
struct PackError : std::runtime_error
{
  // The text is kept as UTF-8, and run() reads it back as UTF-8, so names with non-ASCII
  // characters survive the trip through what().
  explicit PackError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// The width of T is the width of the field in the table, so callers must pass an exact-size type:
// std::uint16_t adds two bytes, std::uint32_t four.
template <class T> void append(std::vector<std::uint8_t>& out, T value)
{
  ov::io::detail::appendNBytes(out, &value, sizeof value);
}

// The fields add up to 4 + 2 + 4 + 4 = 14 bytes, the same as a file entry. Children are named by
// entry index, not by byte offset.
void appendDirectory(std::vector<std::uint8_t>& tree, std::uint32_t name_offset,
                     std::uint32_t child_count, std::uint32_t first_child)
{
  append(tree, name_offset);
  append(tree, kDirectory);
  append(tree, child_count);
  append(tree, first_child);
}

// The cast to 16 bits keeps the length only because checkedName refuses longer names; the code
// units that follow must match that length.
void appendName(std::vector<std::uint8_t>& names, const QString& name)
{
  append(names, static_cast<std::uint16_t>(name.size()));
  append(names, resourceNameHash(name));
  for (const QChar c : name)
    append(names, c.unicode());
}

// A bundle or entry name from the command line: valid UTF-8, and a single path
// component that a resource path ":/<bundle>/<entry>" can reach.
QString checkedName(const std::string& bytes, const char* what)
{
  const QByteArray raw = QByteArray::fromStdString(bytes);
  const QString name = QString::fromUtf8(raw);
  const QString quoted = QStringLiteral(" '%1'").arg(name);
  // fromUtf8 replaces malformed bytes instead of failing, so the check encodes the result again
  // and compares. A lone byte FF turns into U+FFFD, which encodes as EF BF BD and no longer equals
  // the input.
  if (name.toUtf8() != raw)
    throw PackError(QStringLiteral("%1%2 is not valid UTF-8").arg(QLatin1String(what), quoted));
  if (name.isEmpty())
    throw PackError(QStringLiteral("%1 is empty").arg(QLatin1String(what)));
  // The limit counts UTF-16 code units, as the table's 16-bit length field does: 65535 passes,
  // 65536 is refused.
  if (name.size() > std::numeric_limits<std::uint16_t>::max())
    throw PackError(QStringLiteral("%1 has more than 65535 characters").arg(QLatin1String(what)));
  if (name.contains(QLatin1Char('/')) || name == QLatin1String(".") || name == QLatin1String(".."))
    throw PackError(
        QStringLiteral("%1%2 is not a single path component").arg(QLatin1String(what), quoted));
  return name;
}

// One name and model file pair. The size is taken once, by checkedFileSize, and later serves both
// as the data array's header and as the count writeData must reach.
struct Entry
{
  QString name;
  QString file;
  std::uint32_t size = 0;
};

// Checks the model file before anything is written: it must be a regular file
// whose size fits the table's 32-bit size field.
std::uint32_t checkedFileSize(const Entry& entry)
{
  const QFileInfo info(entry.file);
  const QString where = QStringLiteral("model file '%1' of entry '%2'").arg(entry.file, entry.name);
  if (!info.exists())
    throw PackError(where + QStringLiteral(" does not exist"));
  if (!info.isFile())
    throw PackError(where + QStringLiteral(" is not a regular file"));
  // 4294967295 bytes still pass and 4294967296 do not, so the cast below loses nothing.
  if (static_cast<std::uint64_t>(info.size()) > kMaxFileSize)
    throw PackError(where + QStringLiteral(" has %1 bytes, more than a resource table holds "
                                           "(4294967295)")
                                .arg(info.size()));
  return static_cast<std::uint32_t>(info.size());
}

// QSaveFile writes to a temporary file and puts it in place only here. If an exception destroys it
// before this call, the temporary file is dropped and whatever stood at the path stays.
void commit(QSaveFile& out)
{
  if (!out.commit())
    throw PackError(QStringLiteral("cannot write '%1': %2").arg(out.fileName(), out.errorString()));
}

// A short write counts as a failure and throws before the commit.
void writeWhole(const QString& path, const char* bytes, qint64 size)
{
  QSaveFile out(path);
  if (!out.open(QIODevice::WriteOnly) || out.write(bytes, size) != size)
    throw PackError(QStringLiteral("cannot write '%1': %2").arg(path, out.errorString()));
  commit(out);
}

void writeBytes(const QString& path, const std::vector<std::uint8_t>& bytes)
{
  writeWhole(path, reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
}

// The data array: the size checked beforehand, then the file copied in chunks,
// so a file that grows or shrinks meanwhile is caught and a large one is never
// held in memory whole.
void writeData(const QString& path, const Entry& entry)
{
  QFile in(entry.file);
  if (!in.open(QIODevice::ReadOnly))
    throw PackError(QStringLiteral("model file '%1' of entry '%2' cannot be read: %3")
                        .arg(entry.file, entry.name, in.errorString()));
  QSaveFile out(path);
  if (!out.open(QIODevice::WriteOnly))
    throw PackError(QStringLiteral("cannot write '%1': %2").arg(path, out.errorString()));
  std::vector<std::uint8_t> size_field;
  append(size_field, entry.size);
  // The size goes first because readers of the table take it from the four bytes before the
  // content. Write results are not checked here or in the loop: QSaveFile remembers a write error
  // and then fails the commit.
  out.write(reinterpret_cast<const char*>(size_field.data()), 4);
  QByteArray chunk(kCopyChunk, Qt::Uninitialized);
  // With 64 bits the sum can pass the largest 32-bit size without wrapping, which the comparison
  // in the loop relies on.
  std::uint64_t copied = 0;
  for (;;) {
    const qint64 got = in.read(chunk.data(), chunk.size());
    if (got < 0)
      throw PackError(QStringLiteral("model file '%1' of entry '%2' cannot be read: %3")
                          .arg(entry.file, entry.name, in.errorString()));
    if (got == 0)
      break;
    copied += static_cast<std::uint64_t>(got);
    // Stops before the surplus is written, so a file that keeps growing cannot keep the loop
    // running. With a checked size of 5 and a read of 6 bytes, copied is 6 and the check after the
    // loop refuses the file.
    if (copied > entry.size)
      break;
    out.write(chunk.constData(), got);
  }
  // Catches both directions: too many bytes after the early stop, too few when the file ended
  // early. Throwing here leaves the output uncommitted.
  if (copied != entry.size)
    throw PackError(QStringLiteral("model file '%1' of entry '%2' changed while it was packed")
                        .arg(entry.file, entry.name));
  commit(out);
}

std::string encodedPath(const QString& path)
{
  return QFile::encodeName(path).toStdString();
}

} // namespace

std::uint32_t resourceNameHash(const QString& name)
{
  std::uint32_t h = 0;
  for (const QChar c : name) {
    h = (h << 4) + c.unicode();
    // The top four bits move down to bits 5 to 8 and are then cleared, so h stays below 2^28 and
    // the next shift by four drops no bit. Short names never get there: "ab" gives 0x61, then
    // 0x610 + 0x62 = 0x672.
    const std::uint32_t g = h & 0xF0000000u;
    h ^= g >> 23;
    h &= ~g;
  }
  return h;
}

TableHead tableHead(const QString& bundle, const QString& entry)
{
  TableHead head;
  appendDirectory(head.tree, 0, 1, 1);
  appendDirectory(head.tree, 0, 1, 2);
  // The entry's name starts after the bundle's, which takes 2 bytes of length, 4 of hash and 2 per
  // code unit. A bundle name of 31 units puts it at 2 + 4 + 62 = 68. This holds only while the
  // bundle's name is appended first.
  const auto file_name_offset = static_cast<std::uint32_t>(2 + 4 + 2 * bundle.size());
  append(head.tree, file_name_offset);
  append(head.tree, kPlainFile);
  append(head.tree, kCountry);
  append(head.tree, kLanguage);
  // Each table has a data array of its own with a single file in it, so the offset is zero in all
  // of them.
  append(head.tree, std::uint32_t{0});
  appendName(head.names, bundle);
  appendName(head.names, entry);
  return head;
}

std::string assemblerString(const std::string& bytes)
{
  std::string out = "\"";
  for (const char ch : bytes) {
    // Where char is signed, a byte such as 0xFF would be negative and spoil both the range test
    // and the shifts.
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      // Three digits are written even for small values, so a digit that follows in the text cannot
      // be read as part of the escape. A newline, 10, becomes \012 and 0xFF becomes \377.
      out += '\\';
      out += static_cast<char>('0' + (c >> 6));
      out += static_cast<char>('0' + ((c >> 3) & 7));
      out += static_cast<char>('0' + (c & 7));
    }
  }
  return out + "\"";
}

QString treeFileName(int index)
{
  return QStringLiteral("%1.tree").arg(index);
}
QString namesFileName(int index)
{
  return QStringLiteral("%1.names").arg(index);
}
QString dataFileName(int index)
{
  return QStringLiteral("%1.data").arg(index);
}

std::string assemblerSource(const QString& bundle, const QString& folder, int count)
{
  // The .incbin paths are built from the folder and the same name functions that run() writes
  // with. An absolute folder keeps them independent of the directory the assembler runs in.
  const QDir dir(folder);
  // A checked bundle name holds no '/', so it cannot end the comment.
  std::string s = "/* Written by pk-modelpack: the resource tables of the bundle " +
                  assemblerString(bundle.toUtf8().toStdString()) + ", one per model file. */\n";
  s += "\t.section .rodata\n";
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    s += ".Lpk_tree_" + n + ":\n\t.incbin " +
         assemblerString(encodedPath(dir.filePath(treeFileName(i)))) + "\n";
    s += ".Lpk_names_" + n + ":\n\t.incbin " +
         assemblerString(encodedPath(dir.filePath(namesFileName(i)))) + "\n";
    s += ".Lpk_data_" + n + ":\n\t.incbin " +
         assemblerString(encodedPath(dir.filePath(dataFileName(i)))) + "\n";
  }
  // The embedded files end at any length, so the 32-bit count has to be aligned again.
  s += "\t.balign 4\n"
       "\t.globl pk_model_resource_table_count\n"
       "\t.hidden pk_model_resource_table_count\n"
       "\t.type pk_model_resource_table_count, %object\n"
       "\t.size pk_model_resource_table_count, 4\n"
       "pk_model_resource_table_count:\n"
       "\t.long " +
       std::to_string(count) + "\n";
  // Addresses need relocating when the library is loaded, so the table of them
  // lives in relocated read-only data.
  s += "\t.section .data.rel.ro,\"aw\"\n"
       "\t.balign 8\n"
       "\t.globl pk_model_resource_tables\n"
       "\t.hidden pk_model_resource_tables\n"
       "\t.type pk_model_resource_tables, %object\n"
       "pk_model_resource_tables:\n";
  // One row per table, in the order tree, names, data; .dc.a emits a value as wide as an address
  // on the target.
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    s += "\t.dc.a .Lpk_tree_" + n + ", .Lpk_names_" + n + ", .Lpk_data_" + n + "\n";
  }
  // The size is computed from the current position, so it follows the number of rows. The empty
  // note section tells the linker that this object needs no executable stack.
  s += "\t.size pk_model_resource_tables, . - pk_model_resource_tables\n"
       "\t.section .note.GNU-stack,\"\",%progbits\n";
  return s;
}

int run(const std::vector<std::string>& arguments, QString& error)
{
  // Whatever fails, no assembler source of an earlier run is left for the build to take.
  QString folder;
  QString source_path;
  // With fewer than two arguments there is no folder, and source_path stays empty; the removals
  // below test for that.
  if (arguments.size() >= 2) {
    folder =
        QFileInfo(QFile::decodeName(QByteArray::fromStdString(arguments[1]))).absoluteFilePath();
    source_path = QDir(folder).filePath(QLatin1String(kAssemblerFileName));
  }
  try {
    // Comes before the argument checks so that even a usage error clears the old source.
    if (!source_path.isEmpty() && QFile::exists(source_path) && !QFile::remove(source_path))
      throw PackError(QStringLiteral("cannot remove the old '%1'").arg(source_path));
    // Bundle and folder make two arguments and each entry adds two, so a valid count is even and
    // at least four.
    if (arguments.size() < 4 || arguments.size() % 2 != 0)
      throw PackError(QStringLiteral("usage: pk-modelpack <bundle> <output-folder> <entry> "
                                     "<model-file> [<entry> <model-file> ...]"));
    const QString bundle = checkedName(arguments[0], "bundle name");
    if (!QDir().mkpath(folder))
      throw PackError(QStringLiteral("cannot create the output folder '%1'").arg(folder));
    const QDir dir(folder);

    std::vector<Entry> entries;
    QSet<QString> seen;
    // All pairs are checked before the first table is written, so a bad last pair leaves the
    // tables in the folder untouched.
    for (std::size_t i = 2; i < arguments.size(); i += 2) {
      Entry entry;
      entry.name = checkedName(arguments[i], "entry name");
      if (seen.contains(entry.name))
        throw PackError(QStringLiteral("entry '%1' is given twice").arg(entry.name));
      seen.insert(entry.name);
      entry.file = QFile::decodeName(QByteArray::fromStdString(arguments[i + 1]));
      entry.size = checkedFileSize(entry);
      entries.push_back(entry);
    }

    const int count = static_cast<int>(entries.size());
    for (int i = 0; i < count; ++i) {
      const TableHead head = tableHead(bundle, entries[i].name);
      writeBytes(dir.filePath(treeFileName(i)), head.tree);
      writeBytes(dir.filePath(namesFileName(i)), head.names);
      writeData(dir.filePath(dataFileName(i)), entries[i]);
    }
    const std::string source = assemblerSource(bundle, folder, count);
    // Written last, so the source exists only once every table it names is complete.
    writeWhole(source_path, source.data(), static_cast<qint64>(source.size()));
    return 0;
  } catch (const PackError& e) {
    error = QString::fromStdString(e.what());
    if (!source_path.isEmpty())
      QFile::remove(source_path);
    return 1;
  }
}

} // namespace posekit::modelpack
