/* find-faces PHOTO.png [--landmarks]: finds the faces in a photograph and prints one line
 * per face: its position in metres and rotation in degrees (about x, y and z) in camera
 * coordinates, the confidence, where its face frame lies in the image (pixels) and how
 * many landmarks were placed. The photograph is taken as seen through a 55 degree lens.
 * With --landmarks the search also places the eye, nose, mouth and eyebrow landmarks
 * (level 1); its models know few faces yet, so it finds fewer of them.
 * Exit code 0 when at least one face was found, 3 when none was. */
#include <posekit/ov_api.h>

#include <stdio.h>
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
  const int landmarks = argc == 3 && strcmp(argv[2], "--landmarks") == 0;
  if (argc < 2 || argc > 3 || (argc == 3 && !landmarks)) {
    fprintf(stderr, "usage: find-faces PHOTO.png [--landmarks]\n");
    return 2;
  }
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
  /* The default constraints (upright faces, rolled at most 30 degrees) and lens. */
  CHECK(ovFaceSearch(&image, 1, landmarks ? OV_API_FACE_SEARCH_LEVEL_1 : OV_API_FACE_SEARCH_LEVEL_0, NULL, NULL,
                     NULL, &faces));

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
