/*
 * Re-encodes the video tracks of a QuickTime movie into a new file and copies the packets of its
 * other tracks unchanged. The calls go in order: open() binds source and muxer, compressAll()
 * fills the muxer track by track, and saveMovie() finishes the file. What the muxer is not given,
 * the track matrices and image transform chains, waits in _results until saveMovie() writes it
 * into the reopened file's atoms. Per-track vectors are indexed by track number minus one. A
 * failure while compressing or saving goes through discard(), which gives up the destination and
 * closes the source.
 */
#include "posekit/imagetransform/detail/QuickTimeMovieCompressor.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/image/movie/QuickTimeICMDecompressor.h"
#include "posekit/image/movie/QuickTimeMovie.h"
#include "posekit/image/movie/QuickTimeTransformChainContainer.h"
#include "posekit/image/movie/QuickTimeUtilities.h"
#include "platform/movie/BigEndian.h"
#include "platform/movie/MediaFile.h"
#include "platform/movie/MovieAtom.h"
#include "platform/movie/MovieMuxer.h"
#include "platform/movie/TrackTable.h"

#include <QFile>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <new>
#include <system_error>

namespace ov::image::io::movie {

namespace {

using ::platform::movie::fourcc;

std::string nativePath(const ov::string::String& file_name)
{
  // The platform layer takes plain byte strings, so the path is made absolute and then encoded the
  // way Qt encodes file names for the system.
  return QFile::encodeName(absoluteNativePath(file_name).qString()).toStdString();
}

std::int32_t saturated(std::int64_t n) noexcept
{
  // The clamp comes before the cast, so a count past the 32-bit range becomes 2147483647 instead
  // of wrapping, and a negative one becomes 0.
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(n, 0, std::numeric_limits<std::int32_t>::max()));
}

/// Where the matrix of a tkhd payload starts (after its version's header fields), 0 when the
/// payload is too short to hold one.
std::size_t matrixOffset(const std::vector<std::uint8_t>& tkhd) noexcept
{
  if (tkhd.empty())
    return 0;
  // Version 1 stores two times and the duration in 8 bytes instead of 4, which moves the matrix 12
  // bytes back, from 40 to 52.
  const std::size_t offset = tkhd[0] == 1 ? 52 : 40;
  // The matrix is nine 32-bit values, 36 bytes, so a version 0 payload needs at least 76 bytes and
  // a version 1 payload 88. No matrix starts at offset 0, which leaves 0 free to mean none.
  return tkhd.size() >= offset + 36 ? offset : 0;
}

/// The movie time scale of the file's mvhd; the QuickTime default 600 when it has none.
std::int32_t movieTimeScale(const std::string& path)
{
  const ::platform::movie::FileByteSource source(path);
  const ::platform::movie::Atom moov = ::platform::movie::readMovieAtom(source);
  const ::platform::movie::Atom* mvhd = moov.child(fourcc("mvhd"));
  if (mvhd && !mvhd->payload.empty()) {
    // The scale follows version and flags (4 bytes) and two times: 4 + 2·4 = 12 in version 0, 4 +
    // 2·8 = 20 in version 1.
    const std::size_t at = mvhd->payload[0] == 1 ? 20 : 12;
    if (mvhd->payload.size() >= at + 4) {
      const std::uint32_t scale = ::platform::movie::readU32(mvhd->payload.data() + at);
      // Zero is no usable scale, and a value above the signed maximum would turn negative in the
      // cast; both fall through to 600.
      if (scale > 0 && scale <= static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
        return static_cast<std::int32_t>(scale);
    }
  }
  return 600;
}

/// The chains of the encoded frames, in the order they are in the track: for each, the
/// chain of the source sample shown at its display time.
std::shared_ptr<QuickTimeTransformChainContainer>
copyImageTransformsToTrack(QuickTimeVideoTrackCompressor& track_compressor,
                           const QuickTimeTransformChainContainer& source_chains,
                           const std::map<std::int64_t, std::int64_t>& sample_of_time)
{
  auto chains = std::make_shared<QuickTimeTransformChainContainer>();
  for (const std::int64_t t : track_compressor.encodedDisplayTimes()) {
    // The lookup is exact: a frame whose display time was not recorded before decoding cannot be
    // tied to a sample, and a guessed chain would put a wrong transform on it.
    const auto found = sample_of_time.find(t);
    if (found == sample_of_time.end())
      throw ov::exception::IOException("Compressor did not honour display times.",
                                       OV_SOURCE_LOCATION());
    // A sample beyond the stored chains has the default one, as a reader gives it.
    const std::int64_t sample = found->second;
    if (sample < static_cast<std::int64_t>(source_chains.size()))
      chains->append(source_chains.at(static_cast<int>(sample)));
    else
      chains->append(coords::ImageTransformChain());
  }
  return chains;
}

} // namespace

QuickTimeMovieCompressor::QuickTimeMovieCompressor() = default;

QuickTimeMovieCompressor::~QuickTimeMovieCompressor()
{
  // A destination not saved holds part of the movie at best; nobody must take it for one.
  discard();
}

void QuickTimeMovieCompressor::setEncodedFrameFilter(
    QuickTimeVideoTrackCompressor::EncodedFrameFilter filter)
{
  // prepareTracks() hands the filter to each track compressor, so it has to be set before
  // compressAll() to take effect.
  _filter = std::move(filter);
}

void QuickTimeMovieCompressor::open(const ov::string::String& source,
                                    const ov::string::String& destination)
{
  // A movie still open is closed first: saved if compressAll() completed, otherwise discarded.
  saveMovie();
  const std::string source_path = nativePath(source);
  const std::string destination_path = nativePath(destination);
  // The source is opened before the muxer is created, so a source that fails to open leaves an
  // existing destination file untouched.
  std::shared_ptr<QuickTimeMovie> source_movie = openMovie(source);
  const ov::string::String create_failure = "Failed to create file " + destination;
  // Creating the destination would overwrite the very movie being read.
  std::error_code same_error;
  // This compares the files themselves, so two different paths to one file are caught too. On an
  // error, such as a destination that does not exist yet, the call returns false and work goes on.
  if (std::filesystem::equivalent(source_path, destination_path, same_error))
    throwQuickTimeFailure(FILE_BUSY, OV_SOURCE_LOCATION(), create_failure);
  std::int32_t time_scale = 600;
  try {
    time_scale = movieTimeScale(source_path);
  } catch (const std::system_error& e) {
    throwQuickTimeFailure(quickTimeErrorCodeOfErrno(e.code().value()), OV_SOURCE_LOCATION());
  } catch (const ::platform::movie::AtomError&) {
    throwQuickTimeFailure(NOT_A_MOVIE, OV_SOURCE_LOCATION());
  }
  try {
    _destination = std::make_shared<::platform::movie::MovieMuxer>(destination_path, time_scale);
  } catch (const ::platform::movie::MovieError& e) {
    throwQuickTimeFailure(quickTimeErrorCode(e), OV_SOURCE_LOCATION(), create_failure);
  } catch (const std::bad_alloc&) {
    throwQuickTimeFailure(OUT_OF_MEMORY, OV_SOURCE_LOCATION(), create_failure);
  }
  // Assigned after the steps above have succeeded; a failed open() leaves no source behind, since
  // saveMovie() released the earlier one.
  _source = std::move(source_movie);
  _source_path = source_path;
  _destination_path = destination_path;
  _destination_name = destination;
}

void QuickTimeMovieCompressor::countFrames()
{
  _status = Status{};
  _status.num_tracks = _source->trackCount();
  std::int64_t total = 0;
  for (int t = 1; t <= _status.num_tracks; ++t)
    total += sampleCount(t);
  // The sum is built in 64 bits and narrowed once, so many long tracks cannot overflow it.
  _status.frames_total = saturated(total);
}

std::int64_t QuickTimeMovieCompressor::sampleCount(int track) const
{
  const ::platform::movie::TrackTable& table = _source->trackTable(track);
  if (table.isVideo())
    return table.sampleCount();
  // The tables are read for video tracks only; the demuxer counts the others' samples.
  return std::max<std::int64_t>(0, _source->media().sampleCount(table.trackId()));
}

void QuickTimeMovieCompressor::compressAll()
{
  OV_PRECONDITION(isOpen());
  try {
    countFrames();
    prepareTracks();
    // track_index counts from 0 while the movie's tracks count from 1, hence the + 1 below.
    for (_status.track_index = 0; _status.track_index < _status.num_tracks;
         ++_status.track_index) {
      const int track = _status.track_index + 1;
      _status.num_frames = saturated(sampleCount(track));
      _status.frame_index = 0;
      if (_source->trackTable(track).isVideo())
        compressTrack(track);
      else
        copyTrack(track);
    }
    // Set after the last track has gone through; without it saveMovie() throws the destination
    // away.
    _compressed = true;
  } catch (...) {
    discard();
    throw;
  }
}

void QuickTimeMovieCompressor::prepareTracks()
{
  const int n = _source->trackCount();
  _video_tracks.clear();
  // -1 stays in place for video tracks, which have no copied stream; copyTrack() checks for it.
  // _video_tracks mirrors this with a null entry for each copied track, so both keep one slot per
  // track.
  _streams.assign(static_cast<std::size_t>(n), -1);
  _results.assign(static_cast<std::size_t>(n), TrackResult{});
  for (int t = 1; t <= n; ++t) {
    const ::platform::movie::TrackTable& table = _source->trackTable(t);
    TrackResult& result = _results[static_cast<std::size_t>(t - 1)];
    const ::platform::movie::Atom* tkhd = _source->trackAtom(t).child(fourcc("tkhd"));
    if (tkhd && matrixOffset(tkhd->payload) > 0) {
      const auto from = tkhd->payload.begin() + static_cast<std::ptrdiff_t>(matrixOffset(tkhd->payload));
      std::copy(from, from + 36, result.matrix.begin());
      result.has_matrix = true;
    }
    if (table.isVideo()) {
      auto track_compressor = std::make_unique<QuickTimeVideoTrackCompressor>();
      track_compressor->setEncodedFrameFilter(_filter);
      const ::platform::movie::SampleDescription& d = table.description();
      // An empty track has no sample 0 to ask for a duration, so 0 is passed instead.
      track_compressor->open(_destination, ov::vector::iVector2(d.width, d.height), _codec_type,
                             _codec_quality, table.timeScale(),
                             table.sampleCount() > 0 ? table.sampleDuration(0) : 0);
      _video_tracks.push_back(std::move(track_compressor));
      continue;
    }
    _video_tracks.push_back(nullptr);
    try {
      _streams[static_cast<std::size_t>(t - 1)] =
          _destination->addCopiedStream(_source_path, table.trackId());
    } catch (const ::platform::movie::MovieError& e) {
      throwQuickTimeFailure(quickTimeErrorCode(e), OV_SOURCE_LOCATION());
    }
  }
  try {
    // Starting waits until the loop has set up each track on the muxer; samples follow later, from
    // compressAll().
    _destination->start();
  } catch (const ::platform::movie::MovieError& e) {
    throwQuickTimeFailure(quickTimeErrorCode(e), OV_SOURCE_LOCATION());
  }
}

void QuickTimeMovieCompressor::compressTrack(int track)
{
  OV_PRECONDITION(isOpen());
  OV_PRECONDITION(1 <= track && static_cast<std::size_t>(track) <= _video_tracks.size() &&
                  _video_tracks[static_cast<std::size_t>(track - 1)] != nullptr);
  _status.mode = 1;
  sendStatus();
  QuickTimeVideoTrackCompressor& track_compressor = *_video_tracks[static_cast<std::size_t>(track - 1)];
  // Decoded frames are pushed through this callback straight into the track compressor. It holds a
  // reference, which stays valid because _video_tracks owns the compressor beyond this method.
  QuickTimeICMDecompressor decompressor(
      [&track_compressor](const PixelBuffer& buffer, std::int64_t display_time,
                          std::int64_t display_duration, std::uint32_t valid_time_flags) {
        track_compressor.writeFrame(buffer, display_time, display_duration, valid_time_flags);
      });
  const QuickTimeTrack source_track{_source, track};
  decompressor.open(source_track, QuickTimeICMDecompressor::ANY_PIXEL_FORMAT);

  QuickTimeTransformChainContainer source_chains;
  source_chains.load(_source->trackAtom(track));
  const bool has_chains = source_chains.size() > 0;
  const ::platform::movie::TrackTable& table = _source->trackTable(track);
  // Chains belong to samples in decode order: each display time names its sample.
  std::map<std::int64_t, std::int64_t> sample_of_time;
  for (; _status.frame_index < _status.num_frames; ++_status.frame_index, ++_status.frames_done) {
    // The time is noted before read(), while it still names the frame about to be decoded.
    // Negative times are not recorded.
    if (has_chains && decompressor.currentTime() >= 0)
      sample_of_time[decompressor.currentTime()] = table.sampleShownAt(decompressor.currentTime());
    // The sample count is an upper bound: when the decompressor has no more frames, the track ends
    // early.
    if (!decompressor.read())
      break;
    // Reports go out at frames 0, 100, 200 and so on, besides the ones at the start and end of the
    // track.
    if (_status.frame_index % 100 != 0)
      sendStatus();
  }
  // Flushing comes before the encoded display times are read below, so that frames the encoder
  // still held back are included in chains and sample count.
  track_compressor.flushAndSave();
  TrackResult& result = _results[static_cast<std::size_t>(track - 1)];
  if (has_chains)
    result.chains = copyImageTransformsToTrack(track_compressor, source_chains, sample_of_time);
  result.samples = static_cast<std::int64_t>(track_compressor.encodedDisplayTimes().size());
  sendStatus();
}

void QuickTimeMovieCompressor::copyTrack(int track)
{
  OV_PRECONDITION(isOpen());
  OV_PRECONDITION(1 <= track && static_cast<std::size_t>(track) <= _streams.size() &&
                  _streams[static_cast<std::size_t>(track - 1)] >= 0);
  _status.mode = 2;
  sendStatus();
  try {
    _results[static_cast<std::size_t>(track - 1)].samples =
        _destination->copyPackets(_streams[static_cast<std::size_t>(track - 1)]);
  } catch (const ::platform::movie::MovieError& e) {
    throwQuickTimeFailure(quickTimeErrorCode(e), OV_SOURCE_LOCATION());
  }
  // The packets are copied in one call, so the whole track is added to the progress at once. The
  // index then names the last sample: 4 for five samples, -1 for an empty track.
  _status.frames_done += _status.num_frames;
  _status.frame_index = _status.num_frames - 1;
  sendStatus();
}

void QuickTimeMovieCompressor::saveMovie()
{
  if (!_destination) {
    _source.reset();
    return;
  }
  if (!_compressed) {
    // Nothing went into it: an empty movie is no result of the source.
    discard();
    return;
  }
  try {
    try {
      _destination->finish();
    } catch (const ::platform::movie::MovieError& e) {
      throwQuickTimeFailure(quickTimeErrorCode(e), OV_SOURCE_LOCATION());
    }
    // The muxer writes a track for every stream that got samples, in the order of the
    // streams.
    std::vector<const TrackResult*> written;
    // Skipping empty tracks keeps the numbering aligned: with sample counts 5, 0 and 3, the file
    // has two tracks, and its track 2 takes the third result.
    for (const TrackResult& r : _results)
      if (r.samples > 0)
        written.push_back(&r);
    if (!written.empty()) {
      const std::shared_ptr<QuickTimeMovie> movie = openMovie(_destination_name);
      // If the counts differed, matrices and chains would land on the wrong tracks.
      OV_CHECKCONDITION(static_cast<std::size_t>(movie->trackCount()) == written.size());
      for (int t = 1; t <= movie->trackCount(); ++t) {
        const TrackResult& r = *written[static_cast<std::size_t>(t - 1)];
        ::platform::movie::Atom& trak = movie->trackAtom(t);
        ::platform::movie::Atom* tkhd = trak.child(fourcc("tkhd"));
        // The offset is worked out again for the written header, since its version may differ from
        // the source's: a matrix read at 52 may belong at 40 here.
        if (r.has_matrix && tkhd && matrixOffset(tkhd->payload) > 0)
          std::copy(r.matrix.begin(), r.matrix.end(),
                    tkhd->payload.begin() +
                        static_cast<std::ptrdiff_t>(matrixOffset(tkhd->payload)));
        if (r.chains)
          r.chains->save(trak);
      }
      // The edits above were made to the atoms in memory; this call stores them in the file.
      movie->saveMovieAtom();
    }
  } catch (...) {
    // This also covers a failure after finish(), when a complete file without its matrices or
    // chains would otherwise remain.
    discard();
    throw;
  }
  _video_tracks.clear();
  _streams.clear();
  _results.clear();
  _destination.reset();
  _source.reset();
  _compressed = false;
}

void QuickTimeMovieCompressor::discard() noexcept
{
  _compressed = false;
  _video_tracks.clear();
  _streams.clear();
  _results.clear();
  if (_destination) {
    // Asked before discard() is called on the muxer, so the answer describes the file as it was
    // left. A finished file, as when editing its atoms failed, is then deleted by path.
    const bool finished = _destination->isFinished();
    _destination->discard();
    if (finished)
      std::remove(_destination_path.c_str());
  }
  _destination.reset();
  _source.reset();
}

double progressOf(const QuickTimeMovieCompressor::Status& status) noexcept
{
  const auto total = static_cast<std::uint32_t>(status.frames_total);
  // Nothing to do is all done.
  if (total == 0)
    return 1.0;
  // 50 of 200 frames give 0.25. A track that ended early adds fewer frames than were counted for
  // it, so the result can stay below 1.
  return static_cast<double>(static_cast<std::uint32_t>(status.frames_done)) /
         static_cast<double>(total);
}

void QuickTimeMovieCompressor::sendStatus()
{
  // Listeners get the fields as they stand now, so callers update _status first.
  _status_signal.send(_status);
}

} // namespace ov::image::io::movie
