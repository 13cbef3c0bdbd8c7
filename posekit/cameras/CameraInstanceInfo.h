#pragma once
// CameraPack::CameraInstanceInfo: one camera that a detector found or a
// client asks for - its type, instance, model, formats and the one to start
// with, its calibration files and approximate field of view, and the file
// camera's movie settings.
//
// A description made without a field of view (a negative one) takes its
// model's value from camfovs.txt in the common application-data folder, or
// 55 degrees; setApproxHFOV records a stated value there for later
// descriptions of the model.
//
// A plain value, copied into cameras and detection results; no lock of its
// own. The field-of-view table behind it is process-wide and thread-safe.

#include "posekit/cameras/VideoFormat.h"
#include "posekit/foundation/String.h"

#include <string>
#include <vector>

namespace CameraPack {

class CameraInstanceInfo
{
public:
  /// No type or model, instance -1, no formats, the invalid preferred format (index -1),
  /// no files, field of view 0.0; loop on, channel 0, the file transform chains used.
  CameraInstanceInfo();
  /// The preferred format is VideoFormat::findPreferredFormat(formats) with its index. A
  /// negative field of view becomes approxHFOVFromTable(modelName).
  /// - ensures: "approxHFOVValid()" (0 and 180 degrees fail).
  CameraInstanceInfo(const std::string& typeName, int instanceIndex,
                     const ov::string::String& modelName, const std::vector<VideoFormat>& formats,
                     const ov::string::String& lensParamsFile,
                     const ov::string::String& extrinsicsFile, float approxHFOV);

  const std::string& typeName() const noexcept { return _typeName; }
  /// -1 asks the factory for any free instance.
  int instanceIndex() const noexcept { return _instanceIndex; }
  const ov::string::String& modelName() const noexcept { return _modelName; }
  const std::vector<VideoFormat>& possibleFormats() const noexcept { return _possibleFormats; }
  const VideoFormat& preferredFormat() const noexcept { return _preferredFormat; }
  /// -1 when there is no preferred format.
  int preferredFormatIndex() const noexcept { return _preferredFormatIndex; }
  const ov::string::String& lensParamsFile() const noexcept { return _lensParamsFile; }
  const ov::string::String& extrinsicsFile() const noexcept { return _extrinsicsFile; }
  /// Degrees.
  float approxHFOV() const noexcept { return _approxHFOV; }
  const ov::string::String& movieFile() const noexcept { return _movieFile; }
  bool loop() const noexcept { return _loop; }
  int movieChannel() const noexcept { return _movieChannel; }
  bool useFileTransformChain() const noexcept { return _useFileTransformChain; }

  void setInstanceIndex(int index) { _instanceIndex = index; }
  /// - requires: "format_index >= 0", "format_index < (int)_possible_formats.size()".
  void setPreferredFormatIndex(int format_index);
  /// Stores the value and records it for the model in camfovs.txt when it is new there or
  /// differs from the stored one by more than 0.1 degrees (the file is rewritten then). A
  /// value outside (0, 180) is stored here but not recorded.
  void setApproxHFOV(float degrees);
  void setMovieFile(const ov::string::String& file) { _movieFile = file; }
  void setUseFileTransformChain(bool use) { _useFileTransformChain = use; }

  /// 0 < field of view < 180.
  bool approxHFOVValid() const noexcept;
  /// False for an instance index below -1, an empty type or model name; else, without a
  /// lens file, approxHFOVValid(); else true.
  bool isValid() const;

  /// The model's field of view in camfovs.txt, or 55.0.
  static float approxHFOVFromTable(const ov::string::String& modelName);

private:
  std::string _typeName;
  int _instanceIndex = -1;
  ov::string::String _modelName;
  std::vector<VideoFormat> _possibleFormats;
  VideoFormat _preferredFormat;
  int _preferredFormatIndex = -1;
  ov::string::String _lensParamsFile;
  ov::string::String _extrinsicsFile;
  float _approxHFOV = 0.0f;
  ov::string::String _movieFile;
  bool _loop = true;
  int _movieChannel = 0;
  bool _useFileTransformChain = true;
};

} // namespace CameraPack
