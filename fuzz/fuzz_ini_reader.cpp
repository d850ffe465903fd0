// The station's configuration file, read as the station reads NOVAR.ini:
// the input is the file's bytes. Besides reading every setting, the target
// checks what the reader promises its writers: the file comes back byte for
// byte, and a key set in it (as the configuration dialog sets IPNu) reads
// back as set, both from the same object and after the text is read again.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/config_file.h"
#include "config/ini_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace veltra;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  IniFile file = IniFile::FromBytes(bytes);
  if (file.Bytes() != bytes) std::abort();

  const ConfigReading reading = ReadConfig(file);
  (void)BuildServerList(reading.conf);

  constexpr std::string_view kStation = "12345678";
  file.Set(kConfigSection, "IPNu", kStation);
  if (file.GetRaw(kConfigSection, "IPNu") != kStation) std::abort();
  const IniFile again = IniFile::FromBytes(file.Bytes());
  if (again.GetRaw(kConfigSection, "IPNu") != kStation) std::abort();
  return 0;
}
