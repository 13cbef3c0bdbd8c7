/* find-faces PHOTO.png [FOV_DEG]: finds the faces in a photograph and prints one line per
 * face: its position in metres and rotation in degrees (about x, y and z) in camera
 * coordinates, the confidence, where its face frame lies in the image (pixels), and how
 * many landmarks were placed. FOV_DEG is the camera's horizontal field of view (default 55).
 * Exit code 0 when at least one face was found, 3 when none was. */
#include <posekit/ov_api.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define RAD_TO_DEG 57.29577951308232

static ovStringHandle text(const char* value)
{
  ovStringHandle made = NULL;
  if (ovStringCreate(&made) == OV_API_RC_OK)
    ovStringReadBuffer(made, value, (int32_t)strlen(value));
  return made;
}

#define CHECK(call)                                                            \
  do {                                                                         \
    ovReturnCode rc_ = (call);                                                 \
    if (rc_ != OV_API_RC_OK) {                                                 \
      fprintf(stderr, "find-faces: %s failed: %d\n", #call, (int)rc_);         \
      goto done;                                                               \
    }                                                                          \
  } while (0)

int main(int argc, char** argv)
{
  if (argc < 2 || argc > 3) {
    fprintf(stderr, "usage: find-faces PHOTO.png [FOV_DEG]\n");
    return 2;
  }
  const int32_t fov_deg = argc == 3 ? (int32_t)strtol(argv[2], NULL, 10) : 55;
  int status = 1;
  ovStringHandle file = NULL;
  ovImageHandle image = NULL;
  ovFaceSearchResultList faces;
  memset(&faces, 0, sizeof faces);

  if (ovAPIInit() != OV_API_RC_OK) {
    fprintf(stderr, "find-faces: the library did not start\n");
    return 1;
  }
  file = text(argv[1]);
  CHECK(ovImageCreateFromPNG(file, &image));
  ovImageInfo info;
  CHECK(ovImageGetInfo(image, &info));
  ovCameraLensParams lens;
  CHECK(ovCameraLensParamsFromHFOV(fov_deg, info.res, &lens));
  /* Level 1: the head pose and the landmarks of every face. */
  CHECK(ovFaceSearch(&image, 1, OV_API_FACE_SEARCH_LEVEL_1, NULL, NULL, &lens, &faces));

  printf("%d face%s in %s (%d x %d)\n", (int)faces.num_results, faces.num_results == 1 ? "" : "s",
         argv[1], (int)info.res.w, (int)info.res.h);
  for (int32_t i = 0; i < faces.num_results; ++i) {
    const ovFaceSearchResult* face = &faces.results[i];
    const ovEngineHeadPoseData* pose = &face->head_pose;
    printf("face %d: position %.3f %.3f %.3f m, rotation %.1f %.1f %.1f deg, confidence %.2f, "
           "at pixel %.0f %.0f, %d landmarks\n",
           (int)i, pose->head_pos.x, pose->head_pos.y, pose->head_pos.z, pose->head_rot.x * RAD_TO_DEG,
           pose->head_rot.y * RAD_TO_DEG, pose->head_rot.z * RAD_TO_DEG, pose->confidence,
           face->face_data.face_origin_pixel.x, face->face_data.face_origin_pixel.y,
           (int)face->face_data.num_landmarks);
  }
  status = faces.num_results > 0 ? 0 : 3;

done:
  ovFaceSearchResultListDestroy(&faces);
  ovImageDestroy(&image);
  ovStringDestroy(&file);
  ovAPIQuit();
  return status;
}
