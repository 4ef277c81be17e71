/* A peer made on libvips: the pictures of a folder side by side, top-aligned,
 * as RGBA, written as PNG at compression 0. libvips streams and uses every
 * core; this is the fastest peer we know of.
 *
 *   vips_strip OUTPUT.png INPUT...
 */
#include <stdio.h>
#include <vips/vips.h>

static VipsImage* AsRgba(VipsImage* in) {
  VipsImage* srgb = NULL;
  VipsImage* rgba = NULL;
  if (vips_colourspace(in, &srgb, VIPS_INTERPRETATION_sRGB, NULL)) vips_error_exit(NULL);
  if (srgb->Bands == 4) return srgb;
  if (vips_bandjoin_const1(srgb, &rgba, 255, NULL)) vips_error_exit(NULL);
  g_object_unref(srgb);
  return rgba;
}

/* Joins images[lo, hi) left to right; a balanced tree keeps the pipeline shallow. */
static VipsImage* JoinRange(VipsImage** images, int lo, int hi) {
  if (hi - lo == 1) return images[lo];
  const int mid = (lo + hi) / 2;
  VipsImage* left = JoinRange(images, lo, mid);
  VipsImage* right = JoinRange(images, mid, hi);
  VipsImage* joined = NULL;
  if (vips_join(left, right, &joined, VIPS_DIRECTION_HORIZONTAL, "expand", TRUE, "align",
                VIPS_ALIGN_LOW, NULL))
    vips_error_exit(NULL);
  return joined;
}

int main(int argc, char** argv) {
  if (VIPS_INIT(argv[0])) vips_error_exit(NULL);
  if (argc < 3) {
    fprintf(stderr, "usage: vips_strip OUTPUT.png INPUT...\n");
    return 2;
  }
  const int count = argc - 2;
  VipsImage** images = g_new(VipsImage*, count);
  for (int i = 0; i < count; ++i) {
    VipsImage* in = vips_image_new_from_file(argv[i + 2], "access", VIPS_ACCESS_SEQUENTIAL, NULL);
    if (!in) vips_error_exit(NULL);
    images[i] = AsRgba(in);
  }
  VipsImage* strip = JoinRange(images, 0, count);
  if (vips_pngsave(strip, argv[1], "compression", 0, NULL)) vips_error_exit(NULL);
  return 0;
}
