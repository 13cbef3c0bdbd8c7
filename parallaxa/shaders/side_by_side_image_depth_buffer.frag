#version 110
// Side by side, the image left and its depth-buffer depth right: the lines
// of the right view show the image shifted by the depth around the pixel.

uniform sampler2D texRef;
uniform sampler2D texIndex;
uniform vec2 winSize;
uniform float focus;
uniform float viewScale;
uniform vec2 fAn;

float modulo(float x, float a)
{
  return x - floor(x / a) * a;
}

// 0 on the lines of the left view, 1 on those of the right view. Pixel
// centres fall on the integer steps of y * height + 0.5; an eighth of a line
// keeps them clear of rounding.
float lineParity(float y)
{
  return modulo(floor(y * winSize.y + 0.5 + 0.125), 2.0);
}

// The depth-buffer value zb (0 at the near plane, 1 at the far one) as a
// depth that falls to 0 at the far plane; fAn is (far, near).
float linearDepth(float zb)
{
  float q = fAn.y / (fAn.x - zb * (fAn.x - fAn.y));
  float r = 1.0 - sqrt(sqrt(q));
  return r * r;
}

// The largest depth of 30 samples along x around at, 0.6 / width apart.
float windowDepth(vec2 at)
{
  float step = 0.6 / winSize.x;
  float d = 0.0;
  for (int k = 0; k < 30; ++k) {
    vec2 c = vec2(at.x + (float(k) - 15.0) * step, at.y);
    d = max(d, linearDepth(texture2D(texRef, c).r));
  }
  return d;
}

void main()
{
  vec2 tc = gl_TexCoord[0].xy;
  vec2 i = vec2(tc.x * 0.5, tc.y);
  float offset = (focus - windowDepth(i + vec2(0.5, 0.0))) * viewScale;
  vec3 left = texture2D(texRef, i).rgb;
  vec3 right = texture2D(texRef, vec2(clamp(i.x + offset, 0.01, 0.499), i.y)).rgb;
  gl_FragColor = vec4(mix(left, right, lineParity(i.y)), 1.0);
}
