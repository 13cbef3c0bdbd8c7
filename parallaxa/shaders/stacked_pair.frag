#version 110
// Stacked, the left view above the right view, interleaved line by line.

uniform sampler2D texRef;
uniform sampler2D texIndex;
uniform vec2 winSize;
uniform float focus;
uniform float viewScale;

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

void main()
{
  vec2 tc = gl_TexCoord[0].xy;
  vec3 left = texture2D(texRef, vec2(tc.x, tc.y * 0.5)).rgb;
  vec3 right = texture2D(texRef, vec2(tc.x, tc.y * 0.5 + 0.5)).rgb;
  gl_FragColor = vec4(mix(left, right, lineParity(tc.y)), 1.0);
}
