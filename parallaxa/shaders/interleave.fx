// The interleaving effect: one technique per renderer technique, each a
// single pass of a pixel shader over the full-screen quad. The lines of the
// output alternate between the left and the right view; the 2D-plus-depth
// techniques make the right view by shifting the image by its depth.

float2 winSize;
float2 winSizePer;
float2 videoSize;
float2 fAn;
float g_focus;
float g_angle;
float g_rat;
float g_pitch;
float g_offset;
float g_plasma;
float clrmul;

texture g_texRef;
texture g_indexTex;
texture g_texYUV;

sampler texRef = sampler_state
{
  Texture = <g_texRef>;
  MinFilter = LINEAR;
  MagFilter = LINEAR;
  AddressU = WRAP;
  AddressV = WRAP;
};

sampler texIndex = sampler_state
{
  Texture = <g_indexTex>;
  MinFilter = NONE;
  MagFilter = NONE;
  AddressU = WRAP;
  AddressV = WRAP;
};

sampler texYUV = sampler_state
{
  Texture = <g_texYUV>;
  MinFilter = POINT;
  MagFilter = POINT;
  AddressU = CLAMP;
  AddressV = CLAMP;
};

// BT.601 conversion of video YUV to RGB (no technique uses it yet).
static const float3 kYuvOffset = float3(-0.0625, -0.5, -0.5);
static const float3 kYuvToR = float3(1.164, 0.000, 1.596);
static const float3 kYuvToG = float3(1.164, -0.391, -0.813);
static const float3 kYuvToB = float3(1.164, 2.018, 0.000);

static const float kDepthK = 0.035;

float modulo(float x, float a)
{
  return x - floor(x / a) * a;
}

// 0 on the lines of the left view, 1 on those of the right view.
float lineParity(float y)
{
  return modulo(floor(y * winSize.y + 0.5), 2.0);
}

// The depth-buffer value zb as a depth; fAn is (far, near).
float GetNormalDepth(float zb)
{
  float farPlane = fAn.x;
  float nearPlane = fAn.y;
  return kDepthK * nearPlane * farPlane / (zb * (farPlane - nearPlane) - farPlane) + 1.0 +
         kDepthK * nearPlane;
}

// The largest of 30 samples along x around at, 0.6 / width apart, linearised
// or taken as they are.
float windowDepth(float2 at, bool linearise)
{
  float step = 0.6 / winSize.x;
  float d = 0.0;
  for (int k = 0; k < 30; ++k) {
    float zb = tex2D(texRef, float2(at.x + (k - 15) * step, at.y)).r;
    d = max(d, linearise ? GetNormalDepth(zb) : zb);
  }
  return d;
}

// The horizontal shift of view index (0 left, 1 right) at depth d.
float Zb2Tex(float d, int index)
{
  return (g_focus - d) * (1 - 3 * index) * g_angle;
}

float4 interleave(float3 left, float3 right, float y)
{
  return float4(lerp(left, right, lineParity(y)), 1.0) * clrmul;
}

float4 sideBySideImageDepth(float2 tc, bool linearise)
{
  float2 i = tc * float2(0.45, 1.0) + float2(0.025, 0.0);
  float d = windowDepth(i + float2(0.5, 0.0), linearise);
  float3 left = tex2D(texRef, i).rgb;
  float3 right = tex2D(texRef, float2(i.x + Zb2Tex(d, 1), i.y)).rgb;
  return interleave(left, right, i.y);
}

float4 stackedImageDepth(float2 tc, bool linearise)
{
  float2 i = float2(tc.x, tc.y / 2.0);
  float d = windowDepth(i + float2(0.0, 0.5), linearise);
  float3 left = tex2D(texRef, i).rgb;
  float3 right = tex2D(texRef, float2(i.x + Zb2Tex(d, 1), i.y)).rgb;
  return interleave(left, right, i.y);
}

float4 separateImageDepth(float2 tc, bool linearise)
{
  float d = windowDepth(tc, linearise);
  float3 left = tex2D(texRef, tc).rgb;
  float3 right = tex2D(texIndex, float2(tc.x + Zb2Tex(d, 1), tc.y)).rgb;
  return interleave(left, right, tc.y);
}

float4 PsLR2DD(float2 tc : TEXCOORD0) : COLOR0
{
  return sideBySideImageDepth(tc, true);
}

float4 PsLRPerfect2DD(float2 tc : TEXCOORD0) : COLOR0
{
  return sideBySideImageDepth(tc, false);
}

float4 PsTB2DD(float2 tc : TEXCOORD0) : COLOR0
{
  return stackedImageDepth(tc, true);
}

float4 PsTBPerfect2DD(float2 tc : TEXCOORD0) : COLOR0
{
  return stackedImageDepth(tc, false);
}

float4 PsSLR2DD(float2 tc : TEXCOORD0) : COLOR0
{
  return separateImageDepth(tc, true);
}

float4 PsSLRPerfect2DD(float2 tc : TEXCOORD0) : COLOR0
{
  return separateImageDepth(tc, false);
}

// The side-by-side pair passes through as it is.
float4 PsLRPerfectDP(float2 tc : TEXCOORD0) : COLOR0
{
  return float4(tex2D(texRef, tc).rgb, 1.0) * clrmul;
}

float4 PsTBPerfectDP(float2 tc : TEXCOORD0) : COLOR0
{
  float3 left = tex2D(texRef, float2(tc.x, tc.y * 0.5)).rgb;
  float3 right = tex2D(texRef, float2(tc.x, tc.y * 0.5 + 0.5)).rgb;
  return interleave(left, right, tc.y);
}

float4 PsSLRPerfectDP(float2 tc : TEXCOORD0) : COLOR0
{
  return interleave(tex2D(texRef, tc).rgb, tex2D(texIndex, tc).rgb, tc.y);
}

// Flat: the left half, or the top half, stretched over the output.
float4 PsFlat(float2 tc : TEXCOORD0) : COLOR0
{
  return tex2D(texRef, float2(tc.x * 0.5, tc.y)) * clrmul;
}

float4 PsFlatTB(float2 tc : TEXCOORD0) : COLOR0
{
  return tex2D(texRef, float2(tc.x, tc.y * 0.5)) * clrmul;
}

technique TechD3DLR2DDSHADER
{
  pass P0
  {
    ZEnable = false;
    CullMode = NONE;
    PixelShader = compile ps_2_a PsLR2DD();
  }
}

technique TechD3DLRPerfect2DDSHADER
{
  pass P0
  {
    ZEnable = false;
    CullMode = NONE;
    PixelShader = compile ps_2_a PsLRPerfect2DD();
  }
}

technique TechD3DTB2DDSHADER
{
  pass P0
  {
    ZEnable = false;
    CullMode = NONE;
    PixelShader = compile ps_2_a PsTB2DD();
  }
}

technique TechD3DTBPerfect2DDSHADER
{
  pass P0
  {
    ZEnable = false;
    CullMode = NONE;
    PixelShader = compile ps_2_a PsTBPerfect2DD();
  }
}

technique TechD3DSLR2DDSHADER
{
  pass P0
  {
    ZEnable = false;
    CullMode = NONE;
    PixelShader = compile ps_2_a PsSLR2DD();
  }
}

technique TechD3DSLRPerfect2DDSHADER
{
  pass P0
  {
    ZEnable = false;
    CullMode = NONE;
    PixelShader = compile ps_2_a PsSLRPerfect2DD();
  }
}

technique TechD3DLRPerfectDPSHADER
{
  pass P0
  {
    ZEnable = false;
    CullMode = NONE;
    PixelShader = compile ps_2_a PsLRPerfectDP();
  }
}

technique TechD3DTBPerfectDPSHADER
{
  pass P0
  {
    ZEnable = false;
    CullMode = NONE;
    PixelShader = compile ps_2_a PsTBPerfectDP();
  }
}

technique TechD3DSLRPerfectDPSHADER
{
  pass P0
  {
    ZEnable = false;
    CullMode = NONE;
    PixelShader = compile ps_2_a PsSLRPerfectDP();
  }
}

technique TechZBTran2Flat
{
  pass P0
  {
    ZEnable = false;
    CullMode = NONE;
    PixelShader = compile ps_2_a PsFlat();
  }
}

technique TechZBTran2FlatTB
{
  pass P0
  {
    ZEnable = false;
    CullMode = NONE;
    PixelShader = compile ps_2_a PsFlatTB();
  }
}
