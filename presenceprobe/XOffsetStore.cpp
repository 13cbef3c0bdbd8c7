#include "presenceprobe/VantexDlg.h"

namespace presenceprobe {

// The user settings store that holds "xoffadd" is not part of this build yet:
// nothing is stored, and the answer says so.
bool CVantexDlg::saveXOffsetToRegistry(float)
{
  return false;
}

} // namespace presenceprobe
