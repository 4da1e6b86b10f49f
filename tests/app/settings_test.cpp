/*
 * Checks that the settings record and ryt.ini agree in both directions: what a load puts into the
 * global record, how it corrects bad values, and what a save writes back. Tables pair a section
 * and key with a pointer to the record's field, so a single loop can cover a whole table. The
 * usual path is that the fixture points the program at its own folder, a test writes an ini there,
 * cfg_load_ini fills the record, and cfg_save_ini may then rewrite the file. The record, the log
 * counter, the host class and the speed mode are process-wide, so SetUp resets what would leak
 * from one test into the next. The load comes before the save, and the return value of the load
 * tells a first start (true) from a later one (false).
 */
#include "app/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/app.h"
#include "app/emu_loop.h"
#include "app/notices.h"
#include "platform/cdrom.h"
#include "platform/host.h"
#include "platform/profile.h"
#include "support/headless_log.h"
#include "support/interface_language.h"
#include "support/temp_folder.h"
#include "video/display_geometry.h"

namespace settings_test {
namespace fs = std::filesystem;

namespace {

// One field of the record, int or byte.
struct Field {
  int32_t* number;
  uint8_t* byte;
  // Widening to 64 bits lets one table column serve both kinds of field. A byte of 0xFF reads as
  // 255 here, not as -1.
  int64_t get() const { return number ? *number : *byte; }
  // Narrows without a range check, so a table value meant for a byte has to lie in 0 to 255 or it
  // would come back different from what was set.
  void set(int64_t value) const {
    if (number)
      *number = static_cast<int32_t>(value);
    else
      *byte = static_cast<uint8_t>(value);
  }
};
Field I(int32_t& field) { return {&field, nullptr}; }
Field B(uint8_t& field) { return {nullptr, &field}; }

// The tables take the addresses of fields through this name once, before the tests run, and read
// the values only inside the tests. They therefore follow every later load, and the record must be
// refilled in place, never replaced by another object.
Settings& s = settings;

// The first two value columns differ wherever a first start and an incomplete file disagree.
// AccessSpeed, for example, is 300 with no file but 150 when the file exists without the key.
struct KeyCase {
  // Needed beside the key because key names repeat: Type stands both in the 80386 section and in
  // the Tablet section, with a different field for each.
  const char* section;
  const char* key;
  int64_t builtin;  // first start
  int64_t missing;  // an existing file without the key
  int64_t other;    // a valid value that is neither
  // Points into the global record, so a row can be used for checking after a load and for setting
  // before a save.
  Field field;
};

// Every key of the file but firstboot and Version, in the order of the file.
// The joystick buttons are not read while the devices are missing (0), so a
// missing key leaves them at their built-in values.
const KeyCase key_cases[] = {
    {"General", "AvailableMemory", 8, 8, 64, I(s.AvailableMemory)},
    {"General", "FullSpeed", 0, 0, 2, I(s.FullSpeed)},
    {"General", "FDspeedCompatible", 0, 0, 1, B(s.FDspeedCompatible)},
    {"General", "TownsMachineID", 0, 0, 19, I(s.TownsMachineID)},
    {"General", "StatusBar", 0, 0, 1, B(s.StatusBar)},
    {"General", "StatusAppearance", 3, 3, 5, I(s.StatusAppearance)},
    {"General", "WheelByMessage", 0, 0, 1, B(s.WheelByMessage)},
    {"General", "SleepOnBackground", 0, 0, 1, B(s.SleepOnBackground)},
    {"General", "PauseOnMenu", 0, 0, 1, B(s.PauseOnMenu)},
    {"General", "IgnoreALTMenu", 0, 0, 1, B(s.IgnoreALTMenu)},
    {"General", "MouseCaptureMode", 1, 1, 2, I(s.MouseCaptureMode)},
    {"General", "WheelKey", 0, 0, 1, B(s.WheelKey)},
    {"General", "ThreadPriority", 0, 0, 2, I(s.ThreadPriority)},
    {"General", "WindowPosX", 0, 0, -120, I(s.WindowPosX)},
    {"General", "WindowPosY", 0, 0, 340, I(s.WindowPosY)},
    {"General", "WindowWidth", 0, 0, 800, I(s.WindowWidth)},
    {"General", "WindowHeight", 0, 0, 600, I(s.WindowHeight)},
    {"Screen", "FrameRate", 0, 0, 3, I(s.FrameRate)},
    {"Screen", "WaitVSYNC", 0, 0, 1, B(s.WaitVSYNC)},
    {"Screen", "UseSystemMemory", 0, 0, 1, B(s.UseSystemMemory)},
    {"Screen", "UseHardwareStretch", 0, 0, 1, B(s.UseHardwareStretch)},
    {"Screen", "ChaseHQmode", 0, 0, 1, B(s.ChaseHQmode)},
    {"Screen", "AutoSwitchTo16bpp", 0, 0, 1, B(s.AutoSwitchTo16bpp)},
    {"Screen", "VideoBlitter", 0, 0, 1, I(s.VideoBlitter)},
    {"Screen", "WindowZoom", 0, 0, 4, I(s.WindowZoom)},
    {"Screen", "SurfaceSize", 0, 0, 3, I(s.SurfaceSize)},
    {"Screen", "CustomSizeW1", 768, 768, 800, I(s.CustomSizeW[0])},
    {"Screen", "CustomSizeH1", 512, 512, 600, I(s.CustomSizeH[0])},
    {"Screen", "CustomSizeW2", 1024, 1024, 1280, I(s.CustomSizeW[1])},
    {"Screen", "CustomSizeH2", 512, 512, 960, I(s.CustomSizeH[1])},
    {"Screen", "CustomSizeW3", 640, 640, 720, I(s.CustomSizeW[2])},
    {"Screen", "CustomSizeH3", 508, 508, 540, I(s.CustomSizeH[2])},
    {"Screen", "CustomSizeW4", 1024, 1024, 1600, I(s.CustomSizeW[3])},
    {"Screen", "CustomSizeH4", 768, 768, 1200, I(s.CustomSizeH[3])},
    {"Screen", "FullScreenWidth", 640, 640, 800, I(s.FullScreenWidth)},
    {"Screen", "FullScreenHeight", 480, 480, 600, I(s.FullScreenHeight)},
    {"Screen", "FullScreenDepth", 16, 16, 32, I(s.FullScreenDepth)},
    {"Screen", "FullScreenHerz", 60, 60, 75, I(s.FullScreenHerz)},
    {"Screen", "FullScreenWidthH", 1024, 1024, 1280, I(s.FullScreenWidthH)},
    {"Screen", "FullScreenHeightH", 768, 768, 1024, I(s.FullScreenHeightH)},
    {"Screen", "FullScreenDepthH", 16, 16, 32, I(s.FullScreenDepthH)},
    {"Screen", "FullScreenHerzH", 60, 60, 70, I(s.FullScreenHerzH)},
    {"Screen", "FullScreenWidthF", 640, 640, 1920, I(s.FullScreenWidthF)},
    {"Screen", "FullScreenHeightF", 480, 480, 1080, I(s.FullScreenHeightF)},
    {"Screen", "FullScreenDepthF", 32, 32, 16, I(s.FullScreenDepthF)},
    {"Screen", "FullScreenHerzF", 60, 60, 50, I(s.FullScreenHerzF)},
    {"Screen", "Scanlines", 0, 0, 1, B(s.Scanlines)},
    {"Screen", "EnableCRTC2", 0, 0, 1, B(s.EnableCRTC2)},
    {"Screen", "SpriteBoost", 0, 0, 1, B(s.SpriteBoost)},
    {"Screen", "Brightness", 0, 0, 5, I(s.Brightness)},
    {"Keyboard Emulation", "KeyboardType", 0, 0, 2, I(s.KeyboardType)},
    {"Keyboard Emulation", "NicolaInterval", 2, 2, 5, I(s.NicolaInterval)},
    {"Keyboard Emulation", "NicolaLatency", 3, 2, 7, I(s.NicolaLatency)},
    {"CDROM Emulation", "EnableCDROMemulation", 0, 0, 1, I(s.EnableCDROMemulation)},
    {"CDROM Emulation", "AccessSpeed", 300, 150, 600, I(s.AccessSpeed)},
    {"CDROM Emulation", "AdapterID", 255, 0, 2, I(s.AdapterID)},
    {"CDROM Emulation", "Lun", 0, 0, 1, I(s.Lun)},
    {"CDROM Emulation", "ScsiID", 0, 0, 6, I(s.ScsiID)},
    {"CDROM Emulation", "SectorSize", 2048, 2048, 2352, I(s.SectorSize)},
    {"CDROM Emulation", "HeaderSkip", 0, 0, 16, I(s.HeaderSkip)},
    {"CDROM Emulation", "IOCTRLdrive", 0, 0, 17, I(s.IOCTRLdrive)},
    {"CDROM Emulation", "SpeedCompatible", 0, 0, 1, B(s.SpeedCompatible)},
    {"CDROM Emulation", "CacheSize", 1, 2, 8, I(s.CacheSize)},
    {"CDROM Emulation", "AlwaysCheck", 1, 1, 0, B(s.AlwaysCheck)},
    {"CDROM Emulation", "SubstituteIPLwhenFailed", 0, 0, 1, B(s.SubstituteIPLwhenFailed)},
    {"CDROM Emulation", "ReverseVolumeControl", 0, 0, 1, B(s.ReverseVolumeControl)},
    {"CDROM Emulation", "MonoralVolumeControl", 0, 0, 1, B(s.MonoralVolumeControl)},
    {"CDROM Emulation", "IgnoreVolumeControl", 0, 0, 1, B(s.IgnoreVolumeControl)},
    {"CDROM Emulation", "IgnoreAutorun", 0, 0, 1, B(s.IgnoreAutorun)},
    {"CDROM Emulation", "IgnoreAutorunBefore", 30, 30, 45, I(s.IgnoreAutorunBefore)},
    {"CDROM Emulation", "IgnoreAutorunAfter", 10, 10, 15, I(s.IgnoreAutorunAfter)},
    {"Intel 80386 Emulation", "Clock", 1600, 1600, 3300, I(s.Clock)},
    {"Intel 80386 Emulation", "ClockFAST", 2000, 1600, 6600, I(s.ClockFAST)},
    {"Intel 80386 Emulation", "Type", 0, 0, 1, I(s.I386Type)},
    {"Intel 80386 Emulation", "CoreType", 0, 0, 1, I(s.CoreType)},
    {"Sound Emulation", "SoundbufferSize", 20, 20, 60, I(s.SoundbufferSize)},
    {"Sound Emulation", "SamplingRate", 44100, 44100, 22050, I(s.SamplingRate)},
    {"Sound Emulation", "MIDIenable", 0, 0, 1, B(s.MIDIenable)},
    {"Sound Emulation", "MIDIebaleIn", 0, 0, 1, B(s.MIDIebaleIn)},
    {"Sound Emulation", "MIDIdeviceA", 0, 0, 3, I(s.MIDIdeviceA)},
    {"Sound Emulation", "MIDIdeviceIn", 0, 0, 2, I(s.MIDIdeviceIn)},
    {"Sound Emulation", "PCM16enable", 0, 0, 1, B(s.PCM16enable)},
    {"Sound Emulation", "DeviceNo", 0, 0, 1, I(s.DeviceNo)},
    {"Sound Emulation", "MIDIcardType", 1, 1, 3, I(s.MIDIcardType)},
    {"Sound Emulation", "ROMEOenable", 0, 0, 1, B(s.ROMEOenable)},
    {"Sound Emulation", "ROMEObusDevFunc", 0, 0, 0x1234, I(s.ROMEObusDevFunc)},
    {"Sound Emulation", "FilterEnable", 0, 0, 1, B(s.FilterEnable)},
    {"Sound Emulation", "FilterWindowFunc", 0, 0, 3, I(s.FilterWindowFunc)},
    {"Sound Emulation", "FilterCutOffFreq", 1, 1, 4, I(s.FilterCutOffFreq)},
    {"Sound Emulation", "FilterOrder", 1, 1, 3, I(s.FilterOrder)},
    {"Sound Emulation", "WaveVolCtrl", 0, 0, 1, B(s.WaveVolCtrl)},
    {"Sound Emulation", "WaveVolValue", 100, 100, 55, I(s.WaveVolValue)},
    {"Sound Emulation", "CDDAVolCtrl", 0, 0, 1, B(s.CDDAVolCtrl)},
    {"Sound Emulation", "CDDAVolValue", 100, 100, 65, I(s.CDDAVolValue)},
    {"Sound Emulation", "MIDIVolCtrl", 0, 0, 1, B(s.MIDIVolCtrl)},
    {"Sound Emulation", "MIDIVolValue", 100, 100, 75, I(s.MIDIVolValue)},
    {"PAD&MOUSE Port1", "P1_Device", 2, 0, 3, I(s.pad_port[0].Device)},
    {"PAD&MOUSE Port1", "P1_KeySubstitution", 0, 0, 1, B(s.pad_port[0].KeySubstitution)},
    {"PAD&MOUSE Port1", "P1_MouseSensitivity", 6, 6, 9, I(s.pad_port[0].MouseSensitivity)},
    {"PAD&MOUSE Port1", "P1_Enable6Button", 0, 1, 1, B(s.pad_port[0].Enable6Button)},
    {"PAD&MOUSE Port1", "P1_ButtonA", 0, 0, 10, B(s.joystick_buttons[0][0])},
    {"PAD&MOUSE Port1", "P1_ButtonB", 1, 1, 11, B(s.joystick_buttons[0][1])},
    {"PAD&MOUSE Port1", "P1_ButtonRUN", 2, 2, 12, B(s.joystick_buttons[0][2])},
    {"PAD&MOUSE Port1", "P1_ButtonSELECT", 3, 3, 13, B(s.joystick_buttons[0][3])},
    {"PAD&MOUSE Port1", "P1_ButtonC", 4, 4, 14, B(s.joystick_buttons[0][4])},
    {"PAD&MOUSE Port1", "P1_ButtonX", 5, 5, 15, B(s.joystick_buttons[0][5])},
    {"PAD&MOUSE Port1", "P1_ButtonY", 6, 6, 16, B(s.joystick_buttons[0][6])},
    {"PAD&MOUSE Port1", "P1_ButtonZ", 7, 7, 17, B(s.joystick_buttons[0][7])},
    {"PAD&MOUSE Port1", "P1_AutoFire0", 0, 0, 1, I(s.pad_port[0].AutoFire[0])},
    {"PAD&MOUSE Port1", "P1_AutoFire1", 0, 0, 2, I(s.pad_port[0].AutoFire[1])},
    {"PAD&MOUSE Port1", "P1_AutoFire2", 0, 0, 3, I(s.pad_port[0].AutoFire[2])},
    {"PAD&MOUSE Port2", "P2_Device", 1, 0, 4, I(s.pad_port[1].Device)},
    {"PAD&MOUSE Port2", "P2_KeySubstitution", 0, 0, 1, B(s.pad_port[1].KeySubstitution)},
    {"PAD&MOUSE Port2", "P2_MouseSensitivity", 6, 6, 2, I(s.pad_port[1].MouseSensitivity)},
    {"PAD&MOUSE Port2", "P2_Enable6Button", 0, 1, 1, B(s.pad_port[1].Enable6Button)},
    {"PAD&MOUSE Port2", "P2_ButtonA", 0, 0, 20, B(s.joystick_buttons[1][0])},
    {"PAD&MOUSE Port2", "P2_ButtonB", 1, 1, 21, B(s.joystick_buttons[1][1])},
    {"PAD&MOUSE Port2", "P2_ButtonRUN", 2, 2, 22, B(s.joystick_buttons[1][2])},
    {"PAD&MOUSE Port2", "P2_ButtonSELECT", 3, 3, 23, B(s.joystick_buttons[1][3])},
    {"PAD&MOUSE Port2", "P2_ButtonC", 4, 4, 24, B(s.joystick_buttons[1][4])},
    {"PAD&MOUSE Port2", "P2_ButtonX", 5, 5, 25, B(s.joystick_buttons[1][5])},
    {"PAD&MOUSE Port2", "P2_ButtonY", 6, 6, 26, B(s.joystick_buttons[1][6])},
    {"PAD&MOUSE Port2", "P2_ButtonZ", 7, 7, 27, B(s.joystick_buttons[1][7])},
    {"PAD&MOUSE Port2", "P2_AutoFire0", 0, 0, 4, I(s.pad_port[1].AutoFire[0])},
    {"PAD&MOUSE Port2", "P2_AutoFire1", 0, 0, 5, I(s.pad_port[1].AutoFire[1])},
    {"PAD&MOUSE Port2", "P2_AutoFire2", 0, 0, 6, I(s.pad_port[1].AutoFire[2])},
    {"Analog Control", "ChangeXY1", 0, 0, 1, B(s.ChangeXY1)},
    {"Analog Control", "ChangeXY2", 0, 0, 1, B(s.ChangeXY2)},
    {"Analog Control", "DisableAxis2", 0, 0, 1, B(s.DisableAxis2)},
    {"Analog Control", "Button0", 0, 0, 9, B(s.Button[0])},
    {"Analog Control", "Button1", 1, 1, 8, B(s.Button[1])},
    {"Analog Control", "Button2", 2, 2, 7, B(s.Button[2])},
    {"Analog Control", "Button3", 3, 3, 6, B(s.Button[3])},
    {"Analog Control", "Button4", 4, 4, 5, B(s.Button[4])},
    {"Analog Control", "Button5", 5, 5, 4, B(s.Button[5])},
    {"Analog Control", "Button6", 6, 6, 3, B(s.Button[6])},
    {"Analog Control", "Button7", 7, 7, 2, B(s.Button[7])},
    {"Analog Control", "Button8", 8, 8, 1, B(s.Button[8])},
    {"Analog Control", "Button9", 9, 9, 0, B(s.Button[9])},
    {"Tablet", "Type", 1, 1, 2, I(s.TabletType)},
    {"Tablet", "AlwaysETC", 0, 0, 1, B(s.AlwaysETC)},
    {"Tablet", "XAdjust0", 128, 128, 10, I(s.XAdjust[0])},
    {"Tablet", "XAdjust1", 318, 318, 11, I(s.XAdjust[1])},
    {"Tablet", "XAdjust2", 384, 384, 12, I(s.XAdjust[2])},
    {"Tablet", "XAdjust3", 128, 128, 13, I(s.XAdjust[3])},
    {"Tablet", "XAdjust4", 320, 320, 14, I(s.XAdjust[4])},
    {"Tablet", "XAdjust5", 128, 128, 15, I(s.XAdjust[5])},
    {"Tablet", "YAdjust0", 224, 224, 20, I(s.YAdjust[0])},
    {"Tablet", "YAdjust1", 224, 224, 21, I(s.YAdjust[1])},
    {"Tablet", "YAdjust2", 352, 352, 22, I(s.YAdjust[2])},
    {"Tablet", "YAdjust3", 96, 96, 23, I(s.YAdjust[3])},
    {"Tablet", "YAdjust4", 240, 240, 24, I(s.YAdjust[4])},
    {"Tablet", "YAdjust5", 224, 224, 25, I(s.YAdjust[5])},
    {"RYT System Keys", "SystemKey0", 0x58, 0x58, 0x01, B(s.SystemKey[0])},
    {"RYT System Keys", "SystemKey1", 0x57, 0x57, 0x02, B(s.SystemKey[1])},
    {"RYT System Keys", "SystemKey2", 0xC8, 0xC8, 0x03, B(s.SystemKey[2])},
    {"RYT System Keys", "SystemKey3", 0xD0, 0xD0, 0x04, B(s.SystemKey[3])},
    {"RYT System Keys", "SystemKey4", 0xCD, 0xCD, 0x05, B(s.SystemKey[4])},
    {"RYT System Keys", "SystemKey5", 0xCB, 0xCB, 0x06, B(s.SystemKey[5])},
    {"RYT System Keys", "SystemKey6", 0x3B, 0x3B, 0x07, B(s.SystemKey[6])},
    {"RYT System Keys", "SystemKey7", 0x3C, 0x3C, 0x08, B(s.SystemKey[7])},
    {"RYT System Keys", "SystemKey8", 0x2C, 0x2C, 0x09, B(s.SystemKey[8])},
    {"RYT System Keys", "SystemKey9", 0x2D, 0x2D, 0x0A, B(s.SystemKey[9])},
    {"RYT System Keys", "SystemKey10", 0x2E, 0x2E, 0x0B, B(s.SystemKey[10])},
    {"RYT System Keys", "SystemKey11", 0x1E, 0x1E, 0x0C, B(s.SystemKey[11])},
    {"RYT System Keys", "SystemKey12", 0x1F, 0x1F, 0x0D, B(s.SystemKey[12])},
    {"RYT System Keys", "SystemKey13", 0x20, 0x20, 0x0E, B(s.SystemKey[13])},
    {"RYT System Keys", "SystemKey14", 0, 0, 0x0F, B(s.SystemKey[14])},
    {"RYT System Keys", "SystemKey15", 0, 0, 0x10, B(s.SystemKey[15])},
    {"RYT System Keys", "SystemKey16", 0, 0, 0x11, B(s.SystemKey[16])},
    {"RYT System Keys", "SystemKey17", 0, 0, 0x12, B(s.SystemKey[17])},
    {"RYT System Keys", "SystemKey18", 0, 0, 0x13, B(s.SystemKey[18])},
    {"RYT System Keys", "SystemKey19", 0, 0, 0x14, B(s.SystemKey[19])},
    {"RYT System Keys", "SystemKey20", 0, 0, 0x15, B(s.SystemKey[20])},
    {"RYT System Keys", "SystemKey21", 0, 0, 0x16, B(s.SystemKey[21])},
    {"RYT System Keys", "SystemKey22", 0, 0, 0x17, B(s.SystemKey[22])},
    {"RYT System Keys", "SystemKey23", 0, 0, 0x18, B(s.SystemKey[23])},
    {"RYT System Keys", "SystemKey24", 0, 0, 0x19, B(s.SystemKey[24])},
    {"RYT System Keys", "SystemKey25", 0, 0, 0x1A, B(s.SystemKey[25])},
    {"RYT System Keys", "SystemKey26", 0, 0, 0x1B, B(s.SystemKey[26])},
    {"RYT System Keys", "SystemKey27", 0, 0, 0x1C, B(s.SystemKey[27])},
    {"RYT System Keys", "SystemKey28", 0, 0, 0xFF, B(s.SystemKey[28])},
};

// The file after a first start with the built-in values, once the first-start
// sheet has closed.
const char* const GOLDEN_INI =
    "[General]\r\n"
    "firstboot=0\r\n"
    "Version=V0.5L30\r\n"
    "AvailableMemory=8\r\n"
    "FullSpeed=0\r\n"
    "FDspeedCompatible=0\r\n"
    "TownsMachineID=0\r\n"
    "StatusBar=0\r\n"
    "StatusAppearance=3\r\n"
    "WheelByMessage=0\r\n"
    "SleepOnBackground=0\r\n"
    "PauseOnMenu=0\r\n"
    "IgnoreALTMenu=0\r\n"
    "MouseCaptureMode=1\r\n"
    "WheelKey=0\r\n"
    "ThreadPriority=0\r\n"
    "WindowPosX=0\r\n"
    "WindowPosY=0\r\n"
    "WindowWidth=0\r\n"
    "WindowHeight=0\r\n"
    "\r\n"
    "[Screen]\r\n"
    "FrameRate=0\r\n"
    "WaitVSYNC=0\r\n"
    "UseSystemMemory=0\r\n"
    "UseHardwareStretch=0\r\n"
    "ChaseHQmode=0\r\n"
    "AutoSwitchTo16bpp=0\r\n"
    "VideoBlitter=0\r\n"
    "WindowZoom=0\r\n"
    "SurfaceSize=0\r\n"
    "CustomSizeW1=768\r\n"
    "CustomSizeH1=512\r\n"
    "CustomSizeW2=1024\r\n"
    "CustomSizeH2=512\r\n"
    "CustomSizeW3=640\r\n"
    "CustomSizeH3=508\r\n"
    "CustomSizeW4=1024\r\n"
    "CustomSizeH4=768\r\n"
    "FullScreenWidth=640\r\n"
    "FullScreenHeight=480\r\n"
    "FullScreenDepth=16\r\n"
    "FullScreenHerz=60\r\n"
    "FullScreenWidthH=1024\r\n"
    "FullScreenHeightH=768\r\n"
    "FullScreenDepthH=16\r\n"
    "FullScreenHerzH=60\r\n"
    "FullScreenWidthF=640\r\n"
    "FullScreenHeightF=480\r\n"
    "FullScreenDepthF=32\r\n"
    "FullScreenHerzF=60\r\n"
    "Scanlines=0\r\n"
    "EnableCRTC2=0\r\n"
    "SpriteBoost=0\r\n"
    "Brightness=0\r\n"
    "\r\n"
    "[Keyboard Emulation]\r\n"
    "KeyboardType=0\r\n"
    "NicolaInterval=2\r\n"
    "NicolaLatency=3\r\n"
    "\r\n"
    "[CDROM Emulation]\r\n"
    "EnableCDROMemulation=0\r\n"
    "AccessSpeed=300\r\n"
    "AdapterID=255\r\n"
    "Lun=0\r\n"
    "ScsiID=0\r\n"
    "SectorSize=2048\r\n"
    "HeaderSkip=0\r\n"
    "IOCTRLdrive=0\r\n"
    "SpeedCompatible=0\r\n"
    "CacheSize=1\r\n"
    "AlwaysCheck=1\r\n"
    "SubstituteIPLwhenFailed=0\r\n"
    "ReverseVolumeControl=0\r\n"
    "MonoralVolumeControl=0\r\n"
    "IgnoreVolumeControl=0\r\n"
    "IgnoreAutorun=0\r\n"
    "IgnoreAutorunBefore=30\r\n"
    "IgnoreAutorunAfter=10\r\n"
    "\r\n"
    "[Intel 80386 Emulation]\r\n"
    "Clock=1600\r\n"
    "ClockFAST=2000\r\n"
    "Type=0\r\n"
    "CoreType=0\r\n"
    "\r\n"
    "[Sound Emulation]\r\n"
    "SoundbufferSize=20\r\n"
    "SamplingRate=44100\r\n"
    "MIDIenable=0\r\n"
    "MIDIebaleIn=0\r\n"
    "MIDIdeviceA=0\r\n"
    "MIDIdeviceIn=0\r\n"
    "PCM16enable=0\r\n"
    "DeviceNo=0\r\n"
    "MIDIcardType=1\r\n"
    "ROMEOenable=0\r\n"
    "ROMEObusDevFunc=0\r\n"
    "FilterEnable=0\r\n"
    "FilterWindowFunc=0\r\n"
    "FilterCutOffFreq=1\r\n"
    "FilterOrder=1\r\n"
    "WaveVolCtrl=0\r\n"
    "WaveVolValue=100\r\n"
    "CDDAVolCtrl=0\r\n"
    "CDDAVolValue=100\r\n"
    "MIDIVolCtrl=0\r\n"
    "MIDIVolValue=100\r\n"
    "\r\n"
    "[PAD&MOUSE Port1]\r\n"
    "P1_Device=2\r\n"
    "P1_KeySubstitution=0\r\n"
    "P1_MouseSensitivity=6\r\n"
    "P1_Enable6Button=0\r\n"
    "P1_ButtonA=0\r\n"
    "P1_ButtonB=1\r\n"
    "P1_ButtonRUN=2\r\n"
    "P1_ButtonSELECT=3\r\n"
    "P1_ButtonC=4\r\n"
    "P1_ButtonX=5\r\n"
    "P1_ButtonY=6\r\n"
    "P1_ButtonZ=7\r\n"
    "P1_AutoFire0=0\r\n"
    "P1_AutoFire1=0\r\n"
    "P1_AutoFire2=0\r\n"
    "\r\n"
    "[PAD&MOUSE Port2]\r\n"
    "P2_Device=1\r\n"
    "P2_KeySubstitution=0\r\n"
    "P2_MouseSensitivity=6\r\n"
    "P2_Enable6Button=0\r\n"
    "P2_ButtonA=0\r\n"
    "P2_ButtonB=1\r\n"
    "P2_ButtonRUN=2\r\n"
    "P2_ButtonSELECT=3\r\n"
    "P2_ButtonC=4\r\n"
    "P2_ButtonX=5\r\n"
    "P2_ButtonY=6\r\n"
    "P2_ButtonZ=7\r\n"
    "P2_AutoFire0=0\r\n"
    "P2_AutoFire1=0\r\n"
    "P2_AutoFire2=0\r\n"
    "\r\n"
    "[Analog Control]\r\n"
    "ChangeXY1=0\r\n"
    "ChangeXY2=0\r\n"
    "DisableAxis2=0\r\n"
    "Button0=0\r\n"
    "Button1=1\r\n"
    "Button2=2\r\n"
    "Button3=3\r\n"
    "Button4=4\r\n"
    "Button5=5\r\n"
    "Button6=6\r\n"
    "Button7=7\r\n"
    "Button8=8\r\n"
    "Button9=9\r\n"
    "\r\n"
    "[Tablet]\r\n"
    "Type=1\r\n"
    "AlwaysETC=0\r\n"
    "XAdjust0=128\r\n"
    "XAdjust1=318\r\n"
    "XAdjust2=384\r\n"
    "XAdjust3=128\r\n"
    "XAdjust4=320\r\n"
    "XAdjust5=128\r\n"
    "YAdjust0=224\r\n"
    "YAdjust1=224\r\n"
    "YAdjust2=352\r\n"
    "YAdjust3=96\r\n"
    "YAdjust4=240\r\n"
    "YAdjust5=224\r\n"
    "\r\n"
    "[RYT System Keys]\r\n"
    "SystemKey0=88\r\n"
    "SystemKey1=87\r\n"
    "SystemKey2=200\r\n"
    "SystemKey3=208\r\n"
    "SystemKey4=205\r\n"
    "SystemKey5=203\r\n"
    "SystemKey6=59\r\n"
    "SystemKey7=60\r\n"
    "SystemKey8=44\r\n"
    "SystemKey9=45\r\n"
    "SystemKey10=46\r\n"
    "SystemKey11=30\r\n"
    "SystemKey12=31\r\n"
    "SystemKey13=32\r\n"
    "SystemKey14=0\r\n"
    "SystemKey15=0\r\n"
    "SystemKey16=0\r\n"
    "SystemKey17=0\r\n"
    "SystemKey18=0\r\n"
    "SystemKey19=0\r\n"
    "SystemKey20=0\r\n"
    "SystemKey21=0\r\n"
    "SystemKey22=0\r\n"
    "SystemKey23=0\r\n"
    "SystemKey24=0\r\n"
    "SystemKey25=0\r\n"
    "SystemKey26=0\r\n"
    "SystemKey27=0\r\n"
    "SystemKey28=0\r\n"
    "\r\n"
    "[Harddisk Units]\r\n"
    "ImagePath0=\r\n"
    "ImagePath1=\r\n"
    "ImagePath2=\r\n"
    "ImagePath3=\r\n"
    "ImagePath4=\r\n";

// The value is text rather than a number, so that entries a number could not express, such as "x"
// or "0x30", can be put into the file.
struct Entry {
  std::string section, key, value;
};

// GoogleTest builds a new fixture object for each test, so the folder member is made anew and a
// test starts without a ryt.ini unless it writes one.
class SettingsTest : public testing::Test {
 protected:
  // Puts the shared globals into the state the expected values assume. The rest of the record is
  // not cleared here; the tests rely on cfg_load_ini or cfg_set_defaults to fill it.
  void SetUp() override {
    // The path has to end in a slash, because file names are appended to it directly, as two lines
    // below.
    app_folder = dir_.with_slash();
    // FailedSaveIsLogged compares a whole log line including its number 00001, which holds only if
    // counting starts again here.
    app_log_seq = 0;
    ini_ = app_folder + "ryt.ini";
    // NtClassHostsUseTheDriveDirectlyAndAlwaysCheck leaves this at 6. With that value a file
    // saying EnableCDROMemulation=1 and AlwaysCheck=0 would load as 2 and 1, and the tables here
    // would no longer match.
    app_os_class = 0;
    // A save takes FullSpeed from this mode. SavedValuesComeBack leaves it at 2, while the golden
    // file expects FullSpeed=0.
    emu_speed_mode = 0;
    // What restoring the defaults keeps, as the program starts with it.
    settings.MonoralVolumeControl = 0;
    // Like the volume flag above, these survive cfg_set_defaults, so a 1 left by the defaults test
    // would show up in a first start that expects 0.
    settings.pad_port[0].KeySubstitution = settings.pad_port[1].KeySubstitution = 0;
  }

  // Writes ryt.ini of an earlier run with these entries (firstboot=0 first),
  // keys of one section kept together.
  void write_ini(const std::vector<Entry>& entries) {
    // The General section is seeded with firstboot=0, because without that key a load counts as a
    // first start and ignores everything else in the file. Further General entries are added after
    // it.
    std::vector<std::pair<std::string, std::string>> sections = {{"General", "firstboot=0\r\n"}};
    for (const Entry& e : entries) {
      // A linear search keeps the sections in the order of their first appearance, which a map
      // sorted by name would not.
      auto it = sections.begin();
      while (it != sections.end() && it->first != e.section) ++it;
      // insert returns an iterator to the new element, which the next line uses. The old iterator
      // may be invalid after the vector has grown.
      if (it == sections.end()) it = sections.insert(it, {e.section, ""});
      // The entry {"Screen", "FrameRate", "7"} appends FrameRate=7 and a CR LF to the lines of
      // Screen. Repeated keys are not merged; both lines would stand in the file.
      it->second += e.key + "=" + e.value + "\r\n";
    }
    std::string text;
    // With no entries the result is just the General header and firstboot=0, the smallest file
    // that counts as an earlier run.
    for (const auto& [name, lines] : sections) text += "[" + name + "]\r\n" + lines;
    write_file(ini_, text);
  }
  // Gives the whole text, so a comparison also covers the order of keys, blank lines and line
  // ends, which reading single keys would not.
  std::string ini_contents() const { return read_file(ini_); }
  // Reads one key back from the file on disk, independently of the record. The fallback -999 is a
  // value that no test here expects, so a key the save left out fails the comparison instead of
  // passing as 0.
  int saved(const char* section, const std::string& key) const {
    return profile_get_int(section, key, -999, ini_);
  }

  TempFolder dir_;
  // Full path of the file under test. Two of the tests put a folder at this path to make a save
  // fail.
  std::string ini_;
};

// Nothing is written beforehand, so the load finds no file and the builtin column of the key table
// applies.
TEST_F(SettingsTest, FirstStartGivesBuiltInValues) {
  EXPECT_TRUE(cfg_load_ini());
  EXPECT_TRUE(app_first_boot);
  // SetUp sets only the folder; the full path is expected to be in place after the load, and the
  // later saves depend on it.
  EXPECT_EQ(app_ini_path, app_folder + "ryt.ini");
  // The field alone would not identify a failing row, so section and key are added to the message.
  for (const KeyCase& c : key_cases) EXPECT_EQ(c.field.get(), c.builtin) << c.section << " " << c.key;
  for (const std::string& path : settings.ImagePath) EXPECT_EQ(path, "");
  EXPECT_FALSE(fs::exists(ini_));  // nothing is written by reading
}

TEST_F(SettingsTest, ExistingFileGivesMissingValues) {
  // Only firstboot=0 is in the file, which makes every row of the key table a missing key.
  write_ini({});
  EXPECT_FALSE(cfg_load_ini());
  EXPECT_FALSE(app_first_boot);
  for (const KeyCase& c : key_cases) EXPECT_EQ(c.field.get(), c.missing) << c.section << " " << c.key;
  for (const std::string& path : settings.ImagePath) EXPECT_EQ(path, "");
  // Each custom size pair is handed to the display as it is read.
  const int32_t sizes[4][2] = {{768, 512}, {1024, 512}, {640, 508}, {1024, 768}};
  // The display numbers the custom sizes from 1, while the array here and the fields in the record
  // count from 0, hence the n - 1 below.
  for (int n = 1; n <= 4; ++n) {
    int32_t size[2];
    ui_get_surface_size(n, size);
    EXPECT_EQ(size[0], sizes[n - 1][0]);
    EXPECT_EQ(size[1], sizes[n - 1][1]);
  }
}

// One state of the file and whether it counts as a first start.
struct FirstBootCase {
  const char* file;  // nullptr: no file
  // Expected both as the return value of the load and in app_first_boot, which must agree.
  bool first;
};

// Only a firstboot that reads as 0 marks a later start: a missing key, 1, -4 and the word "no" all
// count as a first start. The last row shows that section and key names match in any letter case,
// that blanks around the equals sign are allowed and that plain LF line ends are accepted.
TEST_F(SettingsTest, FirstBootKeyDecidesAndNothingElseIsReadOnAFirstStart) {
  const FirstBootCase cases[] = {
      {nullptr, true},
      {"[General]\r\nAvailableMemory=32\r\n", true},
      {"[General]\r\nfirstboot=1\r\nAvailableMemory=32\r\n", true},
      {"[General]\r\nfirstboot=-4\r\nAvailableMemory=32\r\n", true},
      {"[General]\r\nfirstboot=no\r\nAvailableMemory=32\r\n", true},
      {"[General]\r\nfirstboot=0\r\nAvailableMemory=32\r\n", false},
      {"[general]\nFIRSTBOOT = 0\nAvailableMemory=32\n", false},
  };
  for (const FirstBootCase& c : cases) {
    // Clears what the previous row wrote, so that a row without a file really has none. Removing a
    // file that is not there is no error for std::filesystem::remove.
    fs::remove(ini_);
    if (c.file) write_file(ini_, c.file);
    EXPECT_EQ(cfg_load_ini(), c.first) << (c.file ? c.file : "(no file)");
    EXPECT_EQ(app_first_boot, c.first);
    // AvailableMemory is the probe for whether the rest of the file was read. The files say 32, so
    // 8 shows that the built-in value was taken and the key ignored.
    EXPECT_EQ(settings.AvailableMemory, c.first ? 8 : 32);
  }
}

// One key with a given text in the file and the value the field must hold after the load.
struct CorrectionCase {
  const char* section;
  const char* key;
  // Exactly the text after the equals sign, which may be out of range or no number at all.
  const char* value;
  // Not always the value used for a missing key: P1_MouseSensitivity=0 gives 4, while leaving the
  // key out gives 6.
  int64_t expected;
  Field field;
};

// The rows sit on both sides of each limit. AvailableMemory keeps 1 to 96 and otherwise becomes 8;
// AccessSpeed is raised to 50 instead of going back to a default; SamplingRate accepts only
// certain rates, so 11025 becomes 44100. ClockFAST has two fallbacks: 399 gives 1600, but 214749
// and -5 give 2000. StatusBar=256 must give 1 although its low byte is 0, so the test for nonzero
// has to come before the narrowing. SystemKey5=0x30 gives 0, since the number ends at the x.
const CorrectionCase correction_cases[] = {
    {"General", "AvailableMemory", "0", 8, I(s.AvailableMemory)},
    {"General", "AvailableMemory", "97", 8, I(s.AvailableMemory)},
    {"General", "AvailableMemory", "-1", 8, I(s.AvailableMemory)},
    {"General", "AvailableMemory", "96", 96, I(s.AvailableMemory)},
    {"General", "AvailableMemory", "1", 1, I(s.AvailableMemory)},
    {"General", "TownsMachineID", "20", 20, I(s.TownsMachineID)},
    {"General", "TownsMachineID", "21", 0, I(s.TownsMachineID)},
    {"General", "TownsMachineID", "-1", 0, I(s.TownsMachineID)},
    {"General", "StatusBar", "5", 1, B(s.StatusBar)},
    {"General", "StatusBar", "256", 1, B(s.StatusBar)},
    {"General", "StatusBar", "-1", 1, B(s.StatusBar)},
    {"General", "StatusBar", "x", 0, B(s.StatusBar)},
    {"Screen", "FrameRate", "-3", 0, I(s.FrameRate)},
    {"Screen", "FrameRate", "7", 7, I(s.FrameRate)},
    {"Screen", "WindowZoom", "4", 4, I(s.WindowZoom)},
    {"Screen", "WindowZoom", "5", 0, I(s.WindowZoom)},
    {"Screen", "WindowZoom", "9", 0, I(s.WindowZoom)},
    {"Screen", "WindowZoom", "-1", 0, I(s.WindowZoom)},
    {"Screen", "SurfaceSize", "4", 4, I(s.SurfaceSize)},
    {"Screen", "SurfaceSize", "5", 0, I(s.SurfaceSize)},
    {"Screen", "SurfaceSize", "-2", 0, I(s.SurfaceSize)},
    {"CDROM Emulation", "AccessSpeed", "49", 50, I(s.AccessSpeed)},
    {"CDROM Emulation", "AccessSpeed", "-300", 50, I(s.AccessSpeed)},
    {"CDROM Emulation", "AccessSpeed", "50", 50, I(s.AccessSpeed)},
    {"CDROM Emulation", "AccessSpeed", "51", 51, I(s.AccessSpeed)},
    {"CDROM Emulation", "CacheSize", "-1", 0, I(s.CacheSize)},
    {"CDROM Emulation", "CacheSize", "0", 0, I(s.CacheSize)},
    {"CDROM Emulation", "EnableCDROMemulation", "1", 1, I(s.EnableCDROMemulation)},
    {"CDROM Emulation", "AlwaysCheck", "0", 0, B(s.AlwaysCheck)},
    {"Intel 80386 Emulation", "Clock", "399", 1600, I(s.Clock)},
    {"Intel 80386 Emulation", "Clock", "0", 1600, I(s.Clock)},
    {"Intel 80386 Emulation", "Clock", "400", 400, I(s.Clock)},
    {"Intel 80386 Emulation", "Clock", "214748", 214748, I(s.Clock)},
    {"Intel 80386 Emulation", "Clock", "214749", 1600, I(s.Clock)},
    {"Intel 80386 Emulation", "Clock", "-1", 1600, I(s.Clock)},
    {"Intel 80386 Emulation", "ClockFAST", "399", 1600, I(s.ClockFAST)},
    {"Intel 80386 Emulation", "ClockFAST", "400", 400, I(s.ClockFAST)},
    {"Intel 80386 Emulation", "ClockFAST", "214748", 214748, I(s.ClockFAST)},
    {"Intel 80386 Emulation", "ClockFAST", "214749", 2000, I(s.ClockFAST)},
    {"Intel 80386 Emulation", "ClockFAST", "-5", 2000, I(s.ClockFAST)},
    {"Intel 80386 Emulation", "Type", "1", 1, I(s.I386Type)},
    {"Tablet", "Type", "3", 3, I(s.TabletType)},
    {"Sound Emulation", "SoundbufferSize", "9", 20, I(s.SoundbufferSize)},
    {"Sound Emulation", "SoundbufferSize", "-50", 20, I(s.SoundbufferSize)},
    {"Sound Emulation", "SoundbufferSize", "10", 10, I(s.SoundbufferSize)},
    {"Sound Emulation", "SoundbufferSize", "100", 100, I(s.SoundbufferSize)},
    {"Sound Emulation", "SoundbufferSize", "101", 20, I(s.SoundbufferSize)},
    {"Sound Emulation", "SamplingRate", "0", 0, I(s.SamplingRate)},
    {"Sound Emulation", "SamplingRate", "22050", 22050, I(s.SamplingRate)},
    {"Sound Emulation", "SamplingRate", "48000", 48000, I(s.SamplingRate)},
    {"Sound Emulation", "SamplingRate", "55000", 55000, I(s.SamplingRate)},
    {"Sound Emulation", "SamplingRate", "88200", 88200, I(s.SamplingRate)},
    {"Sound Emulation", "SamplingRate", "96000", 96000, I(s.SamplingRate)},
    {"Sound Emulation", "SamplingRate", "11025", 44100, I(s.SamplingRate)},
    {"Sound Emulation", "SamplingRate", "-44100", 44100, I(s.SamplingRate)},
    {"Sound Emulation", "FilterWindowFunc", "4", 4, I(s.FilterWindowFunc)},
    {"Sound Emulation", "FilterWindowFunc", "5", 0, I(s.FilterWindowFunc)},
    {"Sound Emulation", "FilterCutOffFreq", "0", 0, I(s.FilterCutOffFreq)},
    {"Sound Emulation", "FilterCutOffFreq", "5", 1, I(s.FilterCutOffFreq)},
    {"Sound Emulation", "FilterCutOffFreq", "-1", 1, I(s.FilterCutOffFreq)},
    {"Sound Emulation", "FilterOrder", "3", 3, I(s.FilterOrder)},
    {"Sound Emulation", "FilterOrder", "4", 1, I(s.FilterOrder)},
    {"Sound Emulation", "FilterOrder", "-1", 1, I(s.FilterOrder)},
    {"PAD&MOUSE Port1", "P1_MouseSensitivity", "0", 4, I(s.pad_port[0].MouseSensitivity)},
    {"PAD&MOUSE Port1", "P1_MouseSensitivity", "1", 1, I(s.pad_port[0].MouseSensitivity)},
    {"PAD&MOUSE Port2", "P2_MouseSensitivity", "0", 4, I(s.pad_port[1].MouseSensitivity)},
    {"PAD&MOUSE Port1", "P1_Device", "7", 7, I(s.pad_port[0].Device)},
    {"PAD&MOUSE Port1", "P1_Device", "8", 2, I(s.pad_port[0].Device)},
    {"PAD&MOUSE Port1", "P1_Device", "9", 2, I(s.pad_port[0].Device)},
    {"PAD&MOUSE Port1", "P1_Device", "-1", 2, I(s.pad_port[0].Device)},
    {"PAD&MOUSE Port2", "P2_Device", "0", 0, I(s.pad_port[1].Device)},
    {"PAD&MOUSE Port2", "P2_Device", "9", 1, I(s.pad_port[1].Device)},
    {"PAD&MOUSE Port1", "P1_Enable6Button", "0", 0, B(s.pad_port[0].Enable6Button)},
    {"RYT System Keys", "SystemKey5", "0x30", 0, B(s.SystemKey[5])},
};

// Each row gets a file of its own with just that key beside firstboot, so no other entry can
// influence the result. The record is not reset between rows; the load itself has to overwrite
// what the previous row left.
TEST_F(SettingsTest, CorrectionsApplyAsKeysAreRead) {
  for (const CorrectionCase& c : correction_cases) {
    write_ini({{c.section, c.key, c.value}});
    // A load taken for a first start would fill in built-in values, and some rows would then match
    // by chance, so the test stops here.
    ASSERT_FALSE(cfg_load_ini());
    EXPECT_EQ(c.field.get(), c.expected) << c.section << " " << c.key << "=" << c.value;
  }
}

// The host class and the two CD-ROM keys as written in the file, with what the load must make of
// them.
struct NtCase {
  int32_t os_class;
  const char* backend;
  const char* always_check;
  int32_t expected_backend;
  uint8_t expected_always_check;
};

// For classes 0 and 1 the file's values stand. For classes 2 and 6 a backend of 1 is turned into 2
// and AlwaysCheck becomes 1 even when the file says 0, while backend 0 stays 0 and 2 stays 2.
TEST_F(SettingsTest, NtClassHostsUseTheDriveDirectlyAndAlwaysCheck) {
  const NtCase cases[] = {
      {0, "1", "0", 1, 0}, {1, "1", "0", 1, 0}, {2, "1", "0", 2, 1},
      {6, "1", "0", 2, 1}, {6, "0", "1", 0, 1}, {6, "2", "7", 2, 1},
  };
  for (const NtCase& c : cases) {
    // Has to be set before the load, because the adjustment is made while the file is read and not
    // when the fields are used.
    app_os_class = c.os_class;
    write_ini({{"CDROM Emulation", "EnableCDROMemulation", c.backend},
               {"CDROM Emulation", "AlwaysCheck", c.always_check}});
    ASSERT_FALSE(cfg_load_ini());
    EXPECT_EQ(settings.EnableCDROMemulation, c.expected_backend) << "class " << c.os_class;
    EXPECT_EQ(settings.AlwaysCheck, c.expected_always_check) << "class " << c.os_class;
  }
}

// Size 2 is given in full. Size 4 has only its height, so its width must come from the missing
// value 1024 and still reach the display together with the 1000 from the file.
TEST_F(SettingsTest, CustomSizesAreHandedToTheDisplay) {
  write_ini({{"Screen", "CustomSizeW2", "800"}, {"Screen", "CustomSizeH2", "600"},
             {"Screen", "CustomSizeH4", "1000"}});
  ASSERT_FALSE(cfg_load_ini());
  int32_t size[2];
  // Asks the display side rather than the record, since the point is that the load passes the
  // sizes on.
  ui_get_surface_size(2, size);
  EXPECT_EQ(size[0], 800);
  EXPECT_EQ(size[1], 600);
  ui_get_surface_size(4, size);
  EXPECT_EQ(size[0], 1024);
  EXPECT_EQ(size[1], 1000);
}

// The order is that of the button index in joystick_buttons, not that of the letters: RUN and
// SELECT stand between B and C, so ButtonC is index 4. A changed order would compare keys with the
// wrong elements.
const char* const BUTTON_KEYS[PAD_BUTTON_COUNT] = {"ButtonA", "ButtonB", "ButtonRUN", "ButtonSELECT",
                                                   "ButtonC", "ButtonX", "ButtonY",   "ButtonZ"};

// A button layout belongs to a joystick, not to a port. Device 3 uses row 0 and device 4 uses row
// 1, whichever port it is plugged into, so the rows and the keys written for the ports are
// expected separately.
struct ButtonCase {
  const char* p1_device;
  const char* p2_device;
  bool p1_keys;  // P1 button keys in the file: 10 to 17
  bool p2_keys;  // P2 button keys in the file: 20 to 27
  // Expected joystick_buttons after the load, indexed by joystick and then by button.
  uint8_t row[2][PAD_BUTTON_COUNT];
  // Indexed by port, unlike the rows above. With devices 4 and 3 the two are crossed: port 1's
  // keys 10 to 17 land in row 1 and are written back under P1.
  uint8_t written[2][PAD_BUTTON_COUNT];  // P1 and P2 keys in the saved file
};

// Port 2 is read after port 1, so when both name the same joystick port 2's keys win and the other
// row keeps its built-in 0 to 7. With 3 and 3, row 0 ends as 20 to 27 and a save writes those
// numbers for both ports. Missing keys of a joystick port leave the first four buttons at 0 to 3
// and set the other four to 32, which means no button.
const ButtonCase button_cases[] = {
    // Both ports on joystick 2: port 2's keys fill row 1, and both ports are written from it.
    {"4", "4", true, true,
     {{0, 1, 2, 3, 4, 5, 6, 7}, {20, 21, 22, 23, 24, 25, 26, 27}},
     {{20, 21, 22, 23, 24, 25, 26, 27}, {20, 21, 22, 23, 24, 25, 26, 27}}},
    {"3", "4", true, true,
     {{10, 11, 12, 13, 14, 15, 16, 17}, {20, 21, 22, 23, 24, 25, 26, 27}},
     {{10, 11, 12, 13, 14, 15, 16, 17}, {20, 21, 22, 23, 24, 25, 26, 27}}},
    {"3", "3", true, true,
     {{20, 21, 22, 23, 24, 25, 26, 27}, {0, 1, 2, 3, 4, 5, 6, 7}},
     {{20, 21, 22, 23, 24, 25, 26, 27}, {20, 21, 22, 23, 24, 25, 26, 27}}},
    {"4", "3", true, true,
     {{20, 21, 22, 23, 24, 25, 26, 27}, {10, 11, 12, 13, 14, 15, 16, 17}},
     {{10, 11, 12, 13, 14, 15, 16, 17}, {20, 21, 22, 23, 24, 25, 26, 27}}},
    // A pad that is no joystick: its keys are not read and are written from row 0.
    {"2", "1", true, true,
     {{0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7}},
     {{0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7}}},
    {"2", "4", true, true,
     {{0, 1, 2, 3, 4, 5, 6, 7}, {20, 21, 22, 23, 24, 25, 26, 27}},
     {{0, 1, 2, 3, 4, 5, 6, 7}, {20, 21, 22, 23, 24, 25, 26, 27}}},
    {"9", "1", true, true,  // corrected to 2 before the buttons are read
     {{0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7}},
     {{0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7}}},
    // Missing button keys of a joystick port.
    {"3", "4", false, false,
     {{0, 1, 2, 3, 32, 32, 32, 32}, {0, 1, 2, 3, 32, 32, 32, 32}},
     {{0, 1, 2, 3, 32, 32, 32, 32}, {0, 1, 2, 3, 32, 32, 32, 32}}},
};

// Loads a file for each device pair, saves it at once, and then checks both the record and the
// file, so reading and writing are seen to pick the same row.
TEST_F(SettingsTest, JoystickButtonsBelongToTheJoystick) {
  for (const ButtonCase& c : button_cases) {
    std::vector<Entry> entries = {{"PAD&MOUSE Port1", "P1_Device", c.p1_device},
                                  {"PAD&MOUSE Port2", "P2_Device", c.p2_device}};
    // The two ports' keys are added alternately; write_ini gathers them under their own sections.
    for (int b = 0; b < PAD_BUTTON_COUNT; ++b) {
      // Port 1 counts from 10 and port 2 from 20, so a number tells which port it came from.
      // P1_ButtonC, at index 4, gets 14.
      if (c.p1_keys) entries.push_back({"PAD&MOUSE Port1", std::string("P1_") + BUTTON_KEYS[b], std::to_string(10 + b)});
      if (c.p2_keys) entries.push_back({"PAD&MOUSE Port2", std::string("P2_") + BUTTON_KEYS[b], std::to_string(20 + b)});
    }
    write_ini(entries);
    ASSERT_FALSE(cfg_load_ini());
    // Overwrites the file just loaded, so the saved values below show what the save wrote and not
    // the original entries.
    cfg_save_ini();
    for (int b = 0; b < PAD_BUTTON_COUNT; ++b) {
      // The same checks run for every device pair and button, so the trace names both in a failure
      // message.
      SCOPED_TRACE(std::string("devices ") + c.p1_device + "/" + c.p2_device + " " + BUTTON_KEYS[b]);
      EXPECT_EQ(settings.joystick_buttons[0][b], c.row[0][b]);
      EXPECT_EQ(settings.joystick_buttons[1][b], c.row[1][b]);
      EXPECT_EQ(saved("PAD&MOUSE Port1", std::string("P1_") + BUTTON_KEYS[b]), c.written[0][b]);
      EXPECT_EQ(saved("PAD&MOUSE Port2", std::string("P2_") + BUTTON_KEYS[b]), c.written[1][b]);
    }
  }
}

// Byte keys and numbers that are multiplied are checked before any
// narrowing or arithmetic: a system key or joystick button out of range is
// none (0 and 32), never a wrapped value; the others take their default.
TEST_F(SettingsTest, ByteKeysAndScaledNumbersAreCheckedBeforeUse) {
  // One field with its expected result for each of the six texts, matched by position.
  struct Case {
    const char* section;
    const char* key;
    // Also reaches elements whose key is only read when the port holds a joystick, which the loop
    // below arranges.
    Field field;
    int64_t expected[6];  // for 255, 256, 456, -1, 31, 20
  };
  // Cut down to a byte, 256 would turn into 0, 456 into 200 and -1 into 255, all of which look
  // like valid numbers. 255 separates system keys, which accept it, from buttons, which do not,
  // and 31 is still a valid button while 32 stands for none.
  const char* values[6] = {"255", "256", "456", "-1", "31", "20"};
  const Case cases[] = {
      {"RYT System Keys", "SystemKey0", B(s.SystemKey[0]), {255, 0, 0, 0, 31, 20}},
      {"RYT System Keys", "SystemKey28", B(s.SystemKey[28]), {255, 0, 0, 0, 31, 20}},
      {"PAD&MOUSE Port1", "P1_ButtonC", B(s.joystick_buttons[0][PAD_BUTTON_C]), {32, 32, 32, 32, 31, 20}},
      {"PAD&MOUSE Port2", "P2_ButtonA", B(s.joystick_buttons[1][PAD_BUTTON_A]), {32, 32, 32, 32, 31, 20}},
      {"Analog Control", "Button3", B(s.Button[3]), {32, 32, 32, 32, 31, 20}},
      {"PAD&MOUSE Port1", "P1_AutoFire0", I(s.pad_port[0].AutoFire[0]), {0, 0, 0, 0, 0, 20}},
      {"PAD&MOUSE Port2", "P2_AutoFire2", I(s.pad_port[1].AutoFire[2]), {0, 0, 0, 0, 0, 20}},
      {"CDROM Emulation", "IgnoreAutorunAfter", I(s.IgnoreAutorunAfter), {10, 10, 10, 10, 31, 20}},
      {"CDROM Emulation", "IgnoreAutorunBefore", I(s.IgnoreAutorunBefore), {30, 30, 30, 30, 31, 20}},
      {"Keyboard Emulation", "NicolaInterval", I(s.NicolaInterval), {2, 2, 2, 2, 2, 2}},
      {"CDROM Emulation", "CacheSize", I(s.CacheSize), {1, 1, 1, 0, 1, 1}},
  };
  for (const Case& c : cases) {
    for (int v = 0; v < 6; ++v) {
      // Devices 3 and 4 put port 1 on row 0 and port 2 on row 1. Without them the button keys
      // would not be read at all, and P1_ButtonC would stay at its built-in 4 whatever the file
      // says.
      write_ini({{"PAD&MOUSE Port1", "P1_Device", "3"}, {"PAD&MOUSE Port2", "P2_Device", "4"}, {c.section, c.key, values[v]}});
      ASSERT_FALSE(cfg_load_ini());
      // The fallback can depend on the side on which a value is out of range: CacheSize gives 1
      // for 20 and above but 0 for -1.
      EXPECT_EQ(c.field.get(), c.expected[v]) << c.key << "=" << values[v];
    }
  }
  // The largest values of the scaled numbers stay, and the auto fire's
  // steps are at most 200 per tick.
  write_ini({{"PAD&MOUSE Port1", "P1_AutoFire1", "2147483647"}, {"CDROM Emulation", "IgnoreAutorunAfter", "99"},
             {"Keyboard Emulation", "NicolaInterval", "10"}, {"CDROM Emulation", "CacheSize", "10"}});
  ASSERT_FALSE(cfg_load_ini());
  // The largest 32-bit number is refused and gives 0, the same result as 31 in the table above,
  // where 20 was still kept.
  EXPECT_EQ(s.pad_port[0].AutoFire[1], 0);
  // 99 stays although 255 fell back to 10 in the table above; likewise 10 is kept for the two
  // checks below, where 20 gave 2 and 1.
  EXPECT_EQ(s.IgnoreAutorunAfter, 99);
  EXPECT_EQ(s.NicolaInterval, 10);
  EXPECT_EQ(s.CacheSize, 10);
}

// Pins the exact bytes of a new file, so a change to a key name, the order, a default or the
// layout shows up here. The golden text and the key table must be changed together.
TEST_F(SettingsTest, FirstStartWritesTheGoldenFile) {
  ASSERT_TRUE(cfg_load_ini());
  // The golden file holds firstboot=0, the state after the first start is over, so the flag is
  // cleared before saving.
  app_first_boot = false;
  cfg_save_ini();
  EXPECT_EQ(ini_contents(), GOLDEN_INI);
}

// A full round trip with values that differ from the built-in ones, so a key that is not written,
// or not read, is noticed.
TEST_F(SettingsTest, SavedValuesComeBack) {
  // The load comes first because it settles the path that the save then writes to.
  ASSERT_TRUE(cfg_load_ini());
  // The table sets the port devices to 3 and 4, which gives each port a row of its own. Only so
  // can the button values 10 to 17 and 20 to 27 all be written and read back.
  for (const KeyCase& c : key_cases) c.field.set(c.other);
  // More than 300 characters with a blank and a three-byte UTF-8 character, to show that a path is
  // neither cut off nor altered on its way through the file. Nothing is created at this path.
  const std::string long_path = dir_.with_slash() + std::string(300, 'd') + "/disk image \xE3\x81\x82.h0";
  settings.ImagePath[0] = long_path;
  // Slots 1 and 2 stay empty in between, so a path that slipped into a neighbouring slot would be
  // found.
  settings.ImagePath[3] = "/images/unit3.hdd";
  // FullSpeed is written from the speed mode chosen, not from the field.
  emu_speed_mode = 2;
  // Differs from the mode on purpose: the key table expects 2 after reloading, so a save that used
  // the field would bring back 1 and fail.
  settings.FullSpeed = 1;
  app_first_boot = false;
  cfg_save_ini();

  // Wipes the record so that the values checked below can only come from the file. The assignment
  // fills the same object, so the table's pointers stay valid.
  settings = Settings{};
  ASSERT_FALSE(cfg_load_ini());
  for (const KeyCase& c : key_cases) EXPECT_EQ(c.field.get(), c.other) << c.section << " " << c.key;
  EXPECT_EQ(settings.ImagePath[0], long_path);
  EXPECT_EQ(settings.ImagePath[1], "");
  EXPECT_EQ(settings.ImagePath[3], "/images/unit3.hdd");
}

// The file holds a comment line, a section of the user's own and a Clock key in a section where
// the program does not look for it; a save must leave all three.
TEST_F(SettingsTest, SaveKeepsWhatItDoesNotKnow) {
  write_file(ini_, "; my settings\r\n[General]\r\nfirstboot=0\r\nClock=5\r\n[Mine]\r\nkey=value\r\n");
  ASSERT_FALSE(cfg_load_ini());
  cfg_save_ini();
  std::string saved_file = ini_contents();
  // rfind with position 0 can match only at the start of the text, so this is a test for a prefix.
  // Version is missing from the file and is added after the last line of the existing General
  // section, not at its usual place behind firstboot.
  EXPECT_EQ(saved_file.rfind("; my settings\r\n[General]\r\nfirstboot=0\r\nClock=5\r\nVersion=V0.5L30\r\n", 0), 0u);
  // The leading line end makes sure that the header still starts a line of its own.
  EXPECT_NE(saved_file.find("\r\n[Mine]\r\nkey=value\r\n"), std::string::npos);
  // The Clock=5 under General must not be taken for the 80386 clock, which is missing from its own
  // section and so becomes 1600.
  EXPECT_EQ(saved("Intel 80386 Emulation", "Clock"), 1600);
}

TEST_F(SettingsTest, FailedSaveIsLogged) {
  // Called for the path it sets up; whether it is a first start does not matter here.
  cfg_load_ini();
  std::filesystem::create_directory(ini_);  // nothing can replace a folder
  cfg_save_ini();
  // Compares the whole log, so a second message or a different number would fail as well.
  EXPECT_EQ(read_file(dir_ / "debug.log"), "00001: Notice: Cannot write ryt.ini.\n");
}

// Settings that cannot be saved are told in a box naming the file and why,
// once a run; a file that holds every value already is left as it is.
TEST_F(SettingsTest, AFailedSaveIsToldOnceAndAFileHoldingEveryValueIsLeft) {
  // The box appears once a run, and a test that ran earlier in the same process may already have
  // used it up.
  app_notices_reset_for_test();
  // The expected box text below is English, so the language is fixed for the length of this test.
  InterfaceLanguage english(1);
  write_ini({});
  ASSERT_FALSE(cfg_load_ini());
  // The file holds only firstboot=0, so this first save has keys to add; from here on the file is
  // complete.
  cfg_save_ini();
  std::string saved_file = file_identity(ini_);
  cfg_save_ini();
  // No value has changed since the last save, so the second one must not have replaced the file.
  EXPECT_EQ(file_identity(ini_), saved_file);
  // The loaded value was 1600, so one key now differs from the file and the next save has to
  // write.
  settings.Clock = 2000;
  cfg_save_ini();
  EXPECT_NE(file_identity(ini_), saved_file);

  HeadlessLog log;
  // The file has to go first, since a folder cannot be created at a path where a file stands.
  std::filesystem::remove(ini_);
  std::filesystem::create_directory(ini_);  // nothing can replace a folder
  cfg_save_ini();
  // The second failure in a row must not add another box; the list compared below holds just one
  // line.
  cfg_save_ini();
  app_show_notices();
  log.stop();
  // A tab separates the window title from the text, and line breaks within the text appear in the
  // log as a backslash and an n, which is why they are written with a double backslash here.
  EXPECT_EQ(log.lines("box"), std::vector<std::string>{"RYT window\tThe settings could not be saved.\\n" + ini_ +
                                                      "\\nThe file could not be written."});
  // Puts the notices back so that the failure provoked here does not carry over into later tests.
  app_notices_reset_for_test();
}

// Every field is first given a value other than its default, so both a reset and a value left
// alone can be seen. Three choices stay as they were, and the rest go back.
TEST_F(SettingsTest, DefaultsLeaveTheVolumeAndKeySubstitutionChoices) {
  settings.MonoralVolumeControl = 1;
  settings.pad_port[0].KeySubstitution = 1;
  settings.pad_port[1].KeySubstitution = 1;
  // These three have no key in the ini file, so the key table does not cover them and they are
  // checked only here.
  settings.hide_layer0 = settings.hide_layer1 = settings.pad_ports_swapped = 1;
  settings.AvailableMemory = 64;
  settings.CustomSizeW[2] = 1;
  settings.ImagePath[2] = "x";
  // The last button of the second joystick; its default is its own index, 7.
  settings.joystick_buttons[1][7] = 99;
  cfg_set_defaults();
  EXPECT_EQ(settings.MonoralVolumeControl, 1);
  EXPECT_EQ(settings.pad_port[0].KeySubstitution, 1);
  EXPECT_EQ(settings.pad_port[1].KeySubstitution, 1);
  EXPECT_EQ(settings.hide_layer0, 0);
  EXPECT_EQ(settings.hide_layer1, 0);
  EXPECT_EQ(settings.pad_ports_swapped, 0);
  EXPECT_EQ(settings.AvailableMemory, 8);
  EXPECT_EQ(settings.CustomSizeW[2], 640);
  EXPECT_EQ(settings.ImagePath[2], "");
  EXPECT_EQ(settings.joystick_buttons[1][7], 7);
}

TEST_F(SettingsTest, CdromDrivesAreTheLettersOfHostIni) {
  host_set_program_folder(dir_.with_slash());
  // What is known about the drives outlasts a single test, so it is dropped before the folder
  // without a host.ini is examined.
  cd_drive_forget_all();
  for (int index = 0; index < 26; ++index) EXPECT_FALSE(cfg_is_cdrom_drive(index));
  // An arbitrary mark: a search that finds nothing must return false and leave the chosen drive
  // alone instead of setting it to 0.
  settings.IOCTRLdrive = 7;
  EXPECT_FALSE(cfg_find_cdrom_drive());
  EXPECT_EQ(settings.IOCTRLdrive, 7);
  // R is listed before Q on purpose, so that the order in the file and the order of the letters
  // give different answers below.
  write_file(host_program_folder() + "host.ini", "[CD-ROM drives]\nR = a.iso\nQ = b.iso\n");
  // The drives were already looked up without a host.ini, so they must be forgotten again for the
  // new file to count.
  cd_drive_forget_all();
  // Q is the 17th letter and so has index 16; the next check takes its neighbour P, index 15,
  // which the file does not name.
  EXPECT_TRUE(cfg_is_cdrom_drive(16));
  EXPECT_FALSE(cfg_is_cdrom_drive(15));
  EXPECT_TRUE(cfg_find_cdrom_drive());
  // The search settles on the lowest letter, Q, and not on R (17), the first line of the file.
  EXPECT_EQ(settings.IOCTRLdrive, 16);
  // The drives and the program folder are process-wide and SetUp does not touch them, so they are
  // cleared here for the tests that follow.
  cd_drive_forget_all();
  host_set_program_folder(std::string());
}

}  // namespace
}  // namespace settings_test
