/// The settings store: the capture window's persistent settings as text values under one key,
/// read once at start-up and written once at shutdown.
#pragma once

#include <optional>
#include <string>

#include "platform/types.h"

namespace kt::app {

class MainForm;

/// Every value lives under this key of HKEY_LOCAL_MACHINE.
inline constexpr const char* kSettingsKey = "SOFTWARE\\Voskari\\kinetape\\param";
/// The slider position when no "volume" is stored: full volume.
inline constexpr int kDefaultVolume = 100;

/// A stored number as a whole number: decimal digits with an optional sign and fraction
/// (rounded half to even), blanks around it allowed; nothing for any other text and for a value
/// outside 32 bits.
std::optional<LONG> WholeNumber(const std::string& text);

/// Reads the settings into the form's controls and the settings globals (after the lists are
/// filled and the defaults are set). A value that does not convert, or that its control refuses,
/// leaves that one setting at its default.
void LoadSettings(MainForm& form);
/// Writes the settings from the controls and globals, in the store's order.
void SaveSettings(const MainForm& form);

}  // namespace kt::app
