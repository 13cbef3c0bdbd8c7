#pragma once
// CameraPack::MovieFileInfo: what a movie or image-sequence file holds, asked
// without playing it - whether it can be read, its video channels, and per
// channel the format, frame count, duration and rate, whether frames are
// stored uncompressed and whether they carry their own transform chain.
//
//   CameraPack::MovieFileInfo info(path);
//   if (!info.isValid()) report(info.errorString());
//   else size = info.videoFormat(0).size();
//
// The file's last suffix, in lower case, picks the reader: "avi", "asf",
// "wmv", "mpg", "mp4" and "flv" the movie probe (AviFileInfo), "mov" the movie
// layer (while the movie framework was available when that choice was first
// made), "hd3" the raw sequence stream; any other file, a folder or a missing
// file is simply invalid.
//
// Not thread-safe: one owner. The first ".mov" file must be set on the main
// thread, where the movie framework starts.

#include "posekit/cameras/VideoFormat.h"

#include <QFileInfo>
#include <QString>

#include <memory>

namespace CameraPack {

class MovieFileInfo
{
public:
  /// What one kind of file answers; channels are counted from 0.
  class InfoInterface
  {
  public:
    virtual ~InfoInterface() = default;
    /// The file was read and holds video.
    virtual bool isValid() const = 0;
    /// Why the file cannot be read; empty when there is no such text.
    virtual QString errorString() const = 0;
    /// Some video channel stores its frames uncompressed.
    virtual bool isUncompressed() const = 0;
    virtual int numVideoChannels() const = 0;
    virtual bool hasTransformChain(int channel) const = 0;
    virtual int numFrames(int channel) const = 0;
    virtual VideoFormat videoFormat(int channel) const = 0;
    /// Seconds.
    virtual double duration(int channel) const = 0;
    /// Frames per second.
    virtual double frameRate(int channel) const = 0;
  };

  /// setFile(file_name) on an empty information.
  /// - throws: as setFile.
  explicit MovieFileInfo(const QString& file_name);
  ~MovieFileInfo();

  /// Reads the file, unless it is the one set already (then nothing is read again).
  /// - throws: the movie layer's errors for a ".mov" file it cannot open or read;
  ///   Debug::FatalProgramError "Precondition failure: TheThreadRegistry.isMainThread()"
  ///   for the first ".mov" file on another thread than the main one while the movie
  ///   framework has not started. The other kinds report damage through isValid.
  void setFile(const QString& file_name);

  /// The file exists, is a regular file, and was read.
  bool isValid() const;
  QString errorString() const;
  bool isUncompressed() const;
  int numVideoChannels() const;

  // Each requires "channel_num >= 0 && channel_num < numVideoChannels()".

  bool hasTransformChain(int channel_num) const;
  int numFrames(int channel_num) const;
  VideoFormat videoFormat(int channel_num) const;
  double duration(int channel_num) const;
  double frameRate(int channel_num) const;

private:
  void checkChannel(int channel_num) const;

  QFileInfo _fileInfo;
  std::shared_ptr<InfoInterface> _info;
};

} // namespace CameraPack
