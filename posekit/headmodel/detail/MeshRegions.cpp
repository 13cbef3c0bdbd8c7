/*
 * Parses a text stream of named index lists into a map, after a marker word and a region count.
 * Every check ends in one throwing helper, so a normal return means the whole file was read, while
 * an exception can leave the regions read so far in the map.
 */
#include "posekit/headmodel/detail/MeshRegions.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/diagnostics/Saveable.h"

#include <QtCore/QString>
#include <QtCore/QTextStream>

namespace FaceMeshPack::detail {

namespace {

[[noreturn]] void fail(const char* message, int line)
{
  throw Debug::Error<IO::AbstractSaveable>("LoadSaveError", message, std::string(),
                                           Debug::CodeLocation(line, __FILE__, "FaceMeshPack::operator >>"));
}

} // namespace

void readRegions(QTextStream& in, std::map<std::string, std::vector<int>>& regions, std::int64_t triangleCount)
{
  regions.clear();
  QString marker;
  in >> marker;
  if (marker != QLatin1String("mrv1"))
    fail("Could not find file marker", __LINE__);
  int count = 0;
  in >> count;
  for (int r = 0; r < count && in.status() == QTextStream::Ok; ++r) {
    QString name;
    int n = 0;
    in >> name >> n;
    if (in.status() != QTextStream::Ok)
      break;
    if (n < 0)
      fail("Corrupt file", __LINE__);
    std::vector<int> list;
    for (int i = 0; i < n; ++i) {
      int t = 0;
      in >> t;
      // This break leaves only the inner loop; the partial list is still stored, and the status
      // check after the outer loop then throws.
      if (in.status() != QTextStream::Ok)
        break;
      if (triangleCount >= 0 && (t < 0 || t >= triangleCount))
        fail("Corrupt file", __LINE__);
      list.push_back(t);
    }
    // A name that occurs twice keeps the later list.
    regions[name.toLatin1().toStdString()] = std::move(list);
  }
  if (in.status() != QTextStream::Ok || count < 0)
    fail("Corrupt file", __LINE__);
}

} // namespace FaceMeshPack::detail
