// Value forms of procedure parameters shared by the builders and appliers.
#pragma once

// Switch texts: most bool parameters take "TRUE"/"FALSE"; a few ("idbased",
// "mestimation") take the lower-case "true" and are left out when off.
namespace Switch {
inline constexpr const char* True = "TRUE";
inline constexpr const char* False = "FALSE";
inline constexpr const char* LowerTrue = "true";
}  // namespace Switch

// A bool setting as a "TRUE"/"FALSE" procedure parameter.
inline const char* SwitchText(bool value) {
    return value ? Switch::True : Switch::False;
}
