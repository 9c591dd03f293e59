// XAudio2 2.7 and X3DAudio 1.7 data layouts, declared in our own words.
// The platform packs all of these to one byte. On i686 their sizes are fixed
// by the binary interface (checked in the xaudio27 backend); natively the
// pointer fields are simply wider.
#pragma once

#include <cstdint>

#include "os/abi.h"

namespace audio {

using HRESULT = std::int32_t;
// The results the layer gives of its own (the platforms' E_INVALIDARG and
// E_OUTOFMEMORY).
inline constexpr HRESULT kInvalidArgument = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT kOutOfMemory = static_cast<HRESULT>(0x8007000Eu);
inline bool Failed(HRESULT hr) { return hr < 0; }

#pragma pack(push, 1)

struct WAVEFORMATEX {
  std::uint16_t wFormatTag;
  std::uint16_t nChannels;
  std::uint32_t nSamplesPerSec;
  std::uint32_t nAvgBytesPerSec;
  std::uint16_t nBlockAlign;
  std::uint16_t wBitsPerSample;
  std::uint16_t cbSize;
};

struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
};

struct WAVEFORMATEXTENSIBLE {
  WAVEFORMATEX Format;
  std::uint16_t wValidBitsPerSample;  // the samples union
  std::uint32_t dwChannelMask;
  GUID SubFormat;
};

struct XAUDIO2_DEVICE_DETAILS {
  char16_t DeviceID[256];
  char16_t DisplayName[256];
  std::uint32_t Role;
  WAVEFORMATEXTENSIBLE OutputFormat;
};

// Opaque platform objects. In the xaudio27 backend these are the COM
// interface pointers themselves.
struct Engine;
struct Voice;
struct Effect;

inline constexpr std::uint32_t XAUDIO2_SEND_USEFILTER = 0x80;

struct XAUDIO2_SEND_DESCRIPTOR {
  std::uint32_t Flags;
  Voice* pOutputVoice;
};

struct XAUDIO2_VOICE_SENDS {
  std::uint32_t SendCount;
  XAUDIO2_SEND_DESCRIPTOR* pSends;
};

struct XAUDIO2_EFFECT_DESCRIPTOR {
  Effect* pEffect;
  std::int32_t InitialState;
  std::uint32_t OutputChannels;
};

struct XAUDIO2_EFFECT_CHAIN {
  std::uint32_t EffectCount;
  XAUDIO2_EFFECT_DESCRIPTOR* pEffectDescriptors;
};

inline constexpr std::uint32_t LowPassFilter = 0;

struct XAUDIO2_FILTER_PARAMETERS {
  std::uint32_t Type;
  float Frequency;
  float OneOverQ;
};

inline constexpr std::uint32_t XAUDIO2_LOOP_INFINITE = 255;

struct XAUDIO2_BUFFER {
  std::uint32_t Flags;
  std::uint32_t AudioBytes;
  const std::uint8_t* pAudioData;
  std::uint32_t PlayBegin;
  std::uint32_t PlayLength;
  std::uint32_t LoopBegin;
  std::uint32_t LoopLength;
  std::uint32_t LoopCount;
  void* pContext;
};

struct XAUDIO2FX_REVERB_PARAMETERS {
  float WetDryMix;
  std::uint32_t ReflectionsDelay;
  std::uint8_t ReverbDelay;
  std::uint8_t RearDelay;
  std::uint8_t PositionLeft;
  std::uint8_t PositionRight;
  std::uint8_t PositionMatrixLeft;
  std::uint8_t PositionMatrixRight;
  std::uint8_t EarlyDiffusion;
  std::uint8_t LateDiffusion;
  std::uint8_t LowEQGain;
  std::uint8_t LowEQCutoff;
  std::uint8_t HighEQGain;
  std::uint8_t HighEQCutoff;
  float RoomFilterFreq;
  float RoomFilterMain;
  float RoomFilterHF;
  float ReflectionsGain;
  float ReverbGain;
  float DecayTime;
  float Density;
  float RoomSize;
};
static_assert(sizeof(XAUDIO2FX_REVERB_PARAMETERS) == 52);

struct XAUDIO2FX_REVERB_I3DL2_PARAMETERS {
  float WetDryMix;
  std::int32_t Room;
  std::int32_t RoomHF;
  float RoomRolloffFactor;
  float DecayTime;
  float DecayHFRatio;
  std::int32_t Reflections;
  float ReflectionsDelay;
  std::int32_t Reverb;
  float ReverbDelay;
  float Diffusion;
  float Density;
  float HFReference;
};
static_assert(sizeof(XAUDIO2FX_REVERB_I3DL2_PARAMETERS) == 52);

struct X3DAUDIO_VECTOR {
  float x;
  float y;
  float z;
};

struct X3DAUDIO_HANDLE {
  std::uint8_t bytes[20];
};

struct X3DAUDIO_CONE {
  float InnerAngle;
  float OuterAngle;
  float InnerVolume;
  float OuterVolume;
  float InnerLPF;
  float OuterLPF;
  float InnerReverb;
  float OuterReverb;
};

struct X3DAUDIO_DISTANCE_CURVE_POINT {
  float Distance;
  float DSPSetting;
};

struct X3DAUDIO_DISTANCE_CURVE {
  X3DAUDIO_DISTANCE_CURVE_POINT* pPoints;
  std::uint32_t PointCount;
};

struct X3DAUDIO_LISTENER {
  X3DAUDIO_VECTOR OrientFront;
  X3DAUDIO_VECTOR OrientTop;
  X3DAUDIO_VECTOR Position;
  X3DAUDIO_VECTOR Velocity;
  X3DAUDIO_CONE* pCone;
};

struct X3DAUDIO_EMITTER {
  X3DAUDIO_CONE* pCone;
  X3DAUDIO_VECTOR OrientFront;
  X3DAUDIO_VECTOR OrientTop;
  X3DAUDIO_VECTOR Position;
  X3DAUDIO_VECTOR Velocity;
  float InnerRadius;
  float InnerRadiusAngle;
  std::uint32_t ChannelCount;
  float ChannelRadius;
  float* pChannelAzimuths;
  X3DAUDIO_DISTANCE_CURVE* pVolumeCurve;
  X3DAUDIO_DISTANCE_CURVE* pLFECurve;
  X3DAUDIO_DISTANCE_CURVE* pLPFDirectCurve;
  X3DAUDIO_DISTANCE_CURVE* pLPFReverbCurve;
  X3DAUDIO_DISTANCE_CURVE* pReverbCurve;
  float CurveDistanceScaler;
  float DopplerScaler;
};

struct X3DAUDIO_DSP_SETTINGS {
  float* pMatrixCoefficients;
  float* pDelayTimes;
  std::uint32_t SrcChannelCount;
  std::uint32_t DstChannelCount;
  float LPFDirectCoefficient;
  float LPFReverbCoefficient;
  float ReverbLevel;
  float DopplerFactor;
  float EmitterToListenerAngle;
  float EmitterToListenerDistance;
  float EmitterVelocityComponent;
  float ListenerVelocityComponent;
};

// An XAPO's side of XAudio2 2.7 (xapo.h), which an effect of our own
// implements.
struct XAPO_REGISTRATION_PROPERTIES {
  GUID clsid;
  char16_t FriendlyName[256];
  char16_t CopyrightInfo[256];
  std::uint32_t MajorVersion;
  std::uint32_t MinorVersion;
  std::uint32_t Flags;
  std::uint32_t MinInputBufferCount;
  std::uint32_t MaxInputBufferCount;
  std::uint32_t MinOutputBufferCount;
  std::uint32_t MaxOutputBufferCount;
};
static_assert(sizeof(XAPO_REGISTRATION_PROPERTIES) == 1068);

inline constexpr std::uint32_t XAPO_FLAG_FRAMERATE_MUST_MATCH = 0x2;
inline constexpr std::uint32_t XAPO_FLAG_BITSPERSAMPLE_MUST_MATCH = 0x4;
inline constexpr std::uint32_t XAPO_FLAG_BUFFERCOUNT_MUST_MATCH = 0x8;

struct XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS {
  const WAVEFORMATEX* pFormat;
  std::uint32_t MaxFrameCount;
};

inline constexpr std::uint32_t XAPO_BUFFER_SILENT = 0;
inline constexpr std::uint32_t XAPO_BUFFER_VALID = 1;

struct XAPO_PROCESS_BUFFER_PARAMETERS {
  void* pBuffer;
  std::uint32_t BufferFlags;
  std::uint32_t ValidFrameCount;
};

#pragma pack(pop)

// The parameters of the headphones effect (our own, not XAudio2's): the
// source's direction in the listener's frame.
struct BinauralDirection {
  float right;
  float up;
  float front;
};
static_assert(sizeof(BinauralDirection) == 12);

// The headphones effect takes one mono channel and gives two: the left ear
// and the right ear. Its filters still sound this many frames after its
// input has stopped.
inline constexpr std::uint32_t kBinauralChannels = 2;
inline constexpr std::uint32_t kBinauralTailFrames = 88;

// The parameters of the path filter effect (our own, not XAudio2's): the
// Frequency of the direct path's and of the reverb path's low-pass, as an
// XAudio2 filter takes it (2 sin(pi x cutoff / rate), OneOverQ 1). The
// effect's output carries the direct path in its first channel and the
// reverb path in its second.
struct PathFilterParameters {
  float direct;
  float reverb;
};
static_assert(sizeof(PathFilterParameters) == 8);
inline constexpr std::uint32_t kPathChannels = 2;
inline constexpr std::uint32_t kDirectPathChannel = 0;
inline constexpr std::uint32_t kReverbPathChannel = 1;

inline constexpr std::uint32_t X3DAUDIO_CALCULATE_MATRIX = 0x1;
inline constexpr std::uint32_t X3DAUDIO_CALCULATE_LPF_DIRECT = 0x4;
inline constexpr std::uint32_t X3DAUDIO_CALCULATE_LPF_REVERB = 0x8;
inline constexpr std::uint32_t X3DAUDIO_CALCULATE_REVERB = 0x10;
inline constexpr std::uint32_t X3DAUDIO_CALCULATE_DOPPLER = 0x20;

// IXAudio2VoiceCallback as XAudio2 2.7 calls it: no IUnknown base, seven
// methods in this order, each in the COM calling convention. The engine
// derives its XAudio2Callback from it.
#if defined(_WIN32)
#define AUDIOCALL __attribute__((stdcall))
#else
#define AUDIOCALL
#endif

class IXAudio2VoiceCallback {
 public:
  virtual void AUDIOCALL OnVoiceProcessingPassStart(std::uint32_t bytesRequired) = 0;
  virtual void AUDIOCALL OnVoiceProcessingPassEnd() = 0;
  virtual void AUDIOCALL OnStreamEnd() = 0;
  virtual void AUDIOCALL OnBufferStart(void* context) = 0;
  virtual void AUDIOCALL OnBufferEnd(void* context) = 0;
  virtual void AUDIOCALL OnLoopEnd(void* context) = 0;
  virtual void AUDIOCALL OnVoiceError(void* context, HRESULT error) = 0;

 protected:
  // Never deleted through this base; and XAudio2 2.7's table has no
  // destructor slot, so none may be virtual here.
  ~IXAudio2VoiceCallback() = default;
};

// IXAudio2EngineCallback as XAudio2 2.7 calls it: no IUnknown base, three
// methods in this order. Called on the platform's engine thread.
class IXAudio2EngineCallback {
 public:
  virtual void AUDIOCALL OnProcessingPassStart() = 0;
  virtual void AUDIOCALL OnProcessingPassEnd() = 0;
  virtual void AUDIOCALL OnCriticalError(HRESULT error) = 0;

 protected:
  ~IXAudio2EngineCallback() = default;
};

// Both XAudio2 2.7 and FAudio render this many milliseconds a processing pass.
inline constexpr std::uint32_t kProcessingPassMilliseconds = 10;

}  // namespace audio
