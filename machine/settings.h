// The configuration record of ryt, which every part of the program reads;
// app/settings.h reads and writes it as ryt.ini.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

struct PadPortSettings {
  int32_t Device;            // 0 nothing, 1 mouse, 2-7 pad kinds (3, 4: host joysticks 1, 2)
  uint8_t KeySubstitution;
  int32_t MouseSensitivity;
  uint8_t Enable6Button;
  int32_t AutoFire[3];
};

// Order of the eight button keys of a pad port.
enum PadButton { PAD_BUTTON_A, PAD_BUTTON_B, PAD_BUTTON_RUN, PAD_BUTTON_SELECT,
                 PAD_BUTTON_C, PAD_BUTTON_X, PAD_BUTTON_Y, PAD_BUTTON_Z, PAD_BUTTON_COUNT };

// The fastest Clock and ClockFAST a run can have: its cycles per second
// (clock x 10 kHz) must fit an i32.
constexpr uint32_t SETTINGS_CLOCK_MAX = 214748;

constexpr int SYSTEM_KEY_COUNT = 29;
constexpr int HD_UNIT_COUNT = 5;

struct Settings {
  // [General]
  int32_t AvailableMemory;
  int32_t FullSpeed;  // live speed mode: 0 normal, 1 CPU full speed, 2 free run, -1 while the speed key is held
  uint8_t FDspeedCompatible;
  int32_t TownsMachineID;
  uint8_t StatusBar;
  int32_t StatusAppearance;
  uint8_t WheelByMessage;
  uint8_t SleepOnBackground;
  uint8_t PauseOnMenu;
  uint8_t IgnoreALTMenu;
  int32_t MouseCaptureMode;
  uint8_t WheelKey;
  int32_t ThreadPriority;
  int32_t WindowPosX, WindowPosY;
  int32_t WindowWidth, WindowHeight;

  // [Screen]
  int32_t FrameRate;
  uint8_t WaitVSYNC;
  uint8_t UseSystemMemory;
  uint8_t UseHardwareStretch;
  uint8_t ChaseHQmode;
  uint8_t AutoSwitchTo16bpp;
  int32_t VideoBlitter;
  int32_t WindowZoom;
  int32_t SurfaceSize;
  int32_t CustomSizeW[4], CustomSizeH[4];  // surface sizes 1 to 4
  int32_t FullScreenWidth, FullScreenHeight, FullScreenDepth, FullScreenHerz;
  int32_t FullScreenWidthH, FullScreenHeightH, FullScreenDepthH, FullScreenHerzH;
  int32_t FullScreenWidthF, FullScreenHeightF, FullScreenDepthF, FullScreenHerzF;
  uint8_t Scanlines;
  uint8_t EnableCRTC2;
  uint8_t SpriteBoost;
  int32_t Brightness;

  // [Keyboard Emulation]
  int32_t KeyboardType;
  int32_t NicolaInterval;
  int32_t NicolaLatency;

  // [CDROM Emulation]
  int32_t EnableCDROMemulation;
  int32_t AccessSpeed;
  int32_t AdapterID;
  int32_t Lun;
  int32_t ScsiID;
  int32_t SectorSize;
  int32_t HeaderSkip;
  int32_t IOCTRLdrive;
  uint8_t SpeedCompatible;
  int32_t CacheSize;
  uint8_t AlwaysCheck;
  uint8_t SubstituteIPLwhenFailed;
  uint8_t ReverseVolumeControl;
  uint8_t MonoralVolumeControl;
  uint8_t IgnoreVolumeControl;
  uint8_t IgnoreAutorun;
  int32_t IgnoreAutorunBefore;
  int32_t IgnoreAutorunAfter;

  // [Intel 80386 Emulation]
  int32_t Clock;
  int32_t ClockFAST;
  int32_t I386Type;   // key Type: 0 80386DX, 1 80486SX
  int32_t CoreType;   // 0 interpreter, else the recompiler

  // [Sound Emulation]
  int32_t SoundbufferSize;
  int32_t SamplingRate;
  uint8_t MIDIenable;
  uint8_t MIDIebaleIn;
  int32_t MIDIdeviceA;
  int32_t MIDIdeviceIn;
  uint8_t PCM16enable;
  int32_t DeviceNo;
  int32_t MIDIcardType;
  uint8_t ROMEOenable;
  int32_t ROMEObusDevFunc;
  uint8_t FilterEnable;
  int32_t FilterWindowFunc;
  int32_t FilterCutOffFreq;
  int32_t FilterOrder;
  uint8_t WaveVolCtrl;
  int32_t WaveVolValue;
  uint8_t CDDAVolCtrl;
  int32_t CDDAVolValue;
  uint8_t MIDIVolCtrl;
  int32_t MIDIVolValue;

  // [PAD&MOUSE Port1], [PAD&MOUSE Port2]
  PadPortSettings pad_port[2];
  // Joystick button map: row 0 host joystick 1 (device 3), row 1 joystick 2 (device 4).
  uint8_t joystick_buttons[2][PAD_BUTTON_COUNT];

  // [Analog Control]
  uint8_t ChangeXY1, ChangeXY2, DisableAxis2;
  uint8_t Button[10];

  // [Tablet]
  int32_t TabletType;  // key Type
  uint8_t AlwaysETC;
  int32_t XAdjust[6], YAdjust[6];

  // [RYT System Keys]
  uint8_t SystemKey[SYSTEM_KEY_COUNT];

  // [Harddisk Units]
  std::string ImagePath[HD_UNIT_COUNT];

  // Run-time fields, not stored in the file.
  uint8_t hide_layer0, hide_layer1;
  uint8_t pad_ports_swapped;
  uint8_t fm_mute_mask;   // 6 bits: a set bit silences that YM2612 channel
  uint8_t pcm_mute_mask;  // 8 bits: the same for the PCM channels
};

extern Settings settings;

// The custom volumes (WaveVolValue, CDDAVolValue, MIDIVolValue) are per
// cents of what the host had, 0 to 200 as the settings offer them; every
// sum made with one takes it through here first.
constexpr int32_t SETTINGS_VOLUME_MAX = 200;
inline int32_t settings_volume(int32_t per_cent) { return std::clamp(per_cent, 0, SETTINGS_VOLUME_MAX); }
