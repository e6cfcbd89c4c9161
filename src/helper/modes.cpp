/*
 * Maps each named run mode to its log name; modeDefault and any unnamed value give "default".
 */
#include "helper/modes.h"

std::string_view modeName(mode value) {
  switch (value) {
    case mode::modeBackground:
      return "background";
    case mode::modeForeground:
      return "foreground";
    case mode::modeUninstall:
      return "uninstall";
    case mode::modeVersion:
      return "version";
    case mode::modeStdio:
      return "stdio";
    default:
      return "default";
  }
}
