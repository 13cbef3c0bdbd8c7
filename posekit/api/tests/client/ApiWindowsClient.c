/* A client of libposekit40.so's video display, file tracker, face search, coordinate and
 * augmented-reality functions, as a C program would use them: a window for an engine on an
 * image-push camera, a movie tracked into log files, a search of an image without faces,
 * and the stateless conversions and matrices.
 * Arguments: a movie file to track and a folder for the tracker's output.
 * Exits 0 when every check passed; each failed check is printed. */
#include "ClientCheck.h"
#include "posekit/ov_api.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

/* Runs four independent groups of calls between one ovAPIInit and one ovAPIQuit, each group making
   and destroying its own handles. The display group needs a camera and an engine, the file group
   works from the two command line paths, turned into string handles here, and the search group
   uses a blank image. The geometry group needs no handles at all, just filled-in records. Failed
   checks are counted and the run goes on, so one run can report several. */
static ovStringHandle text(const char* value)
{
  ovStringHandle made = NULL;
  CHECK(ovStringCreate(&made) == OV_API_RC_OK);
  CHECK(ovStringReadBuffer(made, value, (int32_t)strlen(value)) == OV_API_RC_OK);
  return made;
}

/* Each object is built on the one before, camera, engine, then display, and they are destroyed in
   reverse. The engine is never started: a display can be made, shown and hidden without any frame. */
static void displays(void)
{
  ovCameraVideoFormat format = videoFormat(OV_API_IMAGECODE_GRAY_8U, 320, 240, 30.0f);
  ovCameraHandle camera = NULL;
  ovEngineHandle engine = NULL;
  CHECK(ovCameraCreateImagePush(&format, 2, NULL, &camera) == OV_API_RC_OK);
  CHECK(ovEngineCreateWithCamera(OV_API_ENGINE_TYPE_HEAD_TRACKER, camera, &engine) == OV_API_RC_OK);

  /* The tracking server's sequence. */
  ovVideoDisplayHandle display = NULL;
  ovNativeWindow window = 0;
  ovVideoDisplayFlags flags = 0;
  /* Starts at a value other than the expected one, so the later check proves that the call wrote
     it. */
  ovVideoDisplayRecordingState state = -1;
  /* The back end is chosen before the display is created. */
  CHECK(ovVideoDisplaySetBackEnd(OV_API_VIDEO_DISPLAY_BACKEND_QPAINTER) == OV_API_RC_OK);
  CHECK(ovVideoDisplayCreate(engine, &display, 0, 0) == OV_API_RC_OK);
  CHECK(ovVideoDisplayGetWindowHandle(display, &window) == OV_API_RC_OK);
  CHECK(window != 0);
  CHECK(ovVideoDisplayGetFlags(display, &flags) == OV_API_RC_OK);
  CHECK(flags == 0x1E);
  /* Setting replaces the whole set instead of adding to it: the flags read back equal this one
     alone, with none of the initial 0x1E bits kept. */
  CHECK(ovVideoDisplaySetFlags(display, OV_API_VIDEO_DISPLAY_FACE_MASK) == OV_API_RC_OK);
  CHECK(ovVideoDisplayGetFlags(display, &flags) == OV_API_RC_OK);
  CHECK(flags == OV_API_VIDEO_DISPLAY_FACE_MASK);
  CHECK(ovVideoDisplayShow(display, 1) == OV_API_RC_OK);
  CHECK(ovAPIProcessEvents() == OV_API_RC_OK);
  CHECK(ovVideoDisplayShow(display, 0) == OV_API_RC_OK);
  CHECK(ovVideoDisplayRecordingStatus(display, &state) == OV_API_RC_OK);
  CHECK(state == OV_API_VIDEO_DISPLAY_RECORDING_IDLE);
  /* Stopping while no recording runs still succeeds. */
  CHECK(ovVideoDisplayRecordingStop(display) == OV_API_RC_OK);
  CHECK(ovVideoDisplayDestroy(&display) == OV_API_RC_OK);
  CHECK(display == NULL);

  CHECK(ovEngineDestroy(&engine) == OV_API_RC_OK);
  CHECK(ovCameraDestroy(&camera) == OV_API_RC_OK);
}

/* Tracks the same movie twice, first with one call, then through a tracker handle that is waited
   on. Both runs use the same two string handles, which are therefore destroyed last. */
static void fileTracking(const char* movie_path, const char* folder_path)
{
  ovStringHandle movie = text(movie_path);
  ovStringHandle folder = text(folder_path);
  const int32_t fov = 55;
  CHECK(ovFileTrack(OV_API_FILE_TRACK_MODE_ALL_FRAMES, movie, folder, OV_API_FILE_TRACK_FLAG_LOG_FILES, NULL, &fov,
                    NULL, NULL) == OV_API_RC_OK);
  char log_path[4096];
  /* The log must exist as soon as ovFileTrack returns, so that call has to finish its work before
     returning. */
  snprintf(log_path, sizeof log_path, "%s/Logfiles/eod.txt", folder_path);
  FILE* log = fopen(log_path, "r");
  CHECK(log != NULL);
  if (log)
    fclose(log);

  /* The same in steps. */
  ovFileTrackerHandle tracker = NULL;
  int32_t complete = 0;
  CHECK(ovFileTrackerCreate(&tracker, OV_API_FILE_TRACK_MODE_ALL_FRAMES, movie, folder, 0, NULL, &fov, NULL, NULL) ==
        OV_API_RC_OK);
  /* Waits up to 60 s; completion is reported through the third argument, separately from the
     return code. */
  CHECK(ovFileTrackerWaitComplete(tracker, 60000, &complete) == OV_API_RC_OK);
  CHECK(complete == 1);
  CHECK(ovFileTrackerDestroy(&tracker) == OV_API_RC_OK);
  CHECK(tracker == NULL);
  /* With this client's tracker already destroyed, aborting everything still answers OK. */
  CHECK(ovFileTrackAbortAll() == OV_API_RC_OK);
  ovStringDestroy(&movie);
  ovStringDestroy(&folder);
}

static void faceSearch(void)
{
  /* Static storage is zeroed, so this is a uniformly black image. */
  static unsigned char pixels[320 * 240];
  ovImageInfo info = greyImageInfo(pixels, 320, 240);
  ovImageMemoryCopyMode mode = OV_API_IMAGE_MEMORY_COPY;
  ovImageHandle image = NULL;
  CHECK(ovImageCreateFromInfo(&info, &mode, &image) == OV_API_RC_OK);

  ovFaceSearchConstraints constraints;
  ovFaceSearchResultOptions options;
  CHECK(ovFaceSearchConstraintsInitialize(info.res, NULL, sizeof constraints, &constraints) == OV_API_RC_OK);
  CHECK(constraints.max_roll_deg == 30.0f);
  CHECK(ovFaceSearchResultOptionsInitialize(sizeof options, &options) == OV_API_RC_OK);
  float nearest = 0.0f;
  float farthest = 0.0f;
  CHECK(ovFaceSearchGetRangeBounds(info.res, NULL, &nearest, &farthest) == OV_API_RC_OK);
  CHECK(nearest > 0.0f && nearest < farthest);

  ovFaceSearchResultList list;
  memset(&list, 0, sizeof list);
  /* Finding no face is a success with an empty list, not an error, and destroying that empty list
     is valid too. */
  CHECK(ovFaceSearch(&image, 1, OV_API_FACE_SEARCH_LEVEL_0, &constraints, &options, NULL, &list) == OV_API_RC_OK);
  CHECK(list.num_results == 0 && list.results == NULL);
  CHECK(ovFaceSearchResultListDestroy(&list) == OV_API_RC_OK);
  CHECK(ovImageDestroy(&image) == OV_API_RC_OK);
}

static void geometry(void)
{
  ovCameraLensParams lens;
  memset(&lens, 0, sizeof lens);
  lens.focal_len.x = 500.0;
  lens.focal_len.y = 500.0;
  /* The centre of a 640 by 480 image when pixels are counted from 0: (640 - 1) / 2 = 319.5 and
     (480 - 1) / 2 = 239.5. A point straight ahead has x = y = 0, so it lands exactly there at
     whatever depth. */
  lens.principal_point.x = 319.5;
  lens.principal_point.y = 239.5;
  lens.calib_res.w = 640;
  lens.calib_res.h = 480;
  ovCoord3f ahead = {0.0f, 0.0f, 2.0f};
  ovCoord2f pixel = {0.0f, 0.0f};
  CHECK(ovCoordWorldToPixel(&lens, &ahead, &pixel) == OV_API_RC_OK);
  CHECK(pixel.x == 319.5f && pixel.y == 239.5f);

  ovEngineHeadPoseData head;
  /* Zeroed rotation leaves the head unturned, so face to world is a pure shift by 0.8 along z. */
  memset(&head, 0, sizeof head);
  head.head_pos.z = 0.8f;
  ovCoord3f origin = {0.0f, 0.0f, 0.0f};
  /* Starts at ones so that the zeros expected below must come from the call. */
  ovCoord3f world = {1.0f, 1.0f, 1.0f};
  CHECK(ovCoordFaceToWorld(&head, &origin, &world) == OV_API_RC_OK);
  CHECK(world.x == 0.0f && world.y == 0.0f && world.z == 0.8f);
  CHECK(ovCoordFaceToPixel(&head, &lens, &origin, &pixel) == OV_API_RC_OK);

  float face_to_world[16];
  float model_view[16];
  float projection[16];
  CHECK(ovARGetFaceToWorldTransformMatrix(head, face_to_world) == OV_API_RC_OK);
  /* The z shift sits at index 14, so the matrix is stored column by column with the translation in
     elements 12 to 14. */
  CHECK(face_to_world[0] == 1.0f && face_to_world[14] == 0.8f && face_to_world[15] == 1.0f);
  ovSize2i size = {640, 480};
  CHECK(ovARGetWorldCoordMatricesFromLensParams(lens, size, 0.1f, 10.0f, model_view, projection) == OV_API_RC_OK);
  CHECK(model_view[0] == 1.0f && model_view[5] == 1.0f);
  /* Twice the focal length over width minus one: 2 * 500 / 639 is about 1.56495. Dividing by 640
     would give 1.5625, well outside the tolerance. */
  CHECK(fabsf(projection[0] - 1000.0f / 639.0f) < 1e-5f);
  /* Stored by columns, this element makes clip w equal to +z, so visible points lie at positive z. */
  CHECK(projection[11] == 1.0f);
}

/* Exit code 2 means missing arguments, returned before the library is initialised; 1 means failed
   checks. */
int main(int argc, char** argv)
{
  if (argc < 3) {
    fprintf(stderr, "usage: %s <movie> <output folder>\n", argv[0]);
    return 2;
  }
  CHECK(ovAPIInit() == OV_API_RC_OK);
  displays();
  fileTracking(argv[1], argv[2]);
  faceSearch();
  geometry();
  CHECK(ovAPIQuit() == OV_API_RC_OK);
  if (failures)
    printf("%d checks failed\n", failures);
  return failures == 0 ? 0 : 1;
}
