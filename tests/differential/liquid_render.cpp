// The Liquid engine's driver for the differential test: see driver.h.
#include "differential/driver.h"
#include "liquid/liquid.h"

int main(int argc, char** argv) {
  return quenla::differential::driver_main(
      argc, argv, "liquid_render", {},
      [](const quenla::differential::DriverInput& input, std::string& output, std::string& error) {
        // driver_main gets an empty option list, so any --option is a usage error. An engine error
        // is passed back as text, which driver_main prints after "error: " with exit 1.
        quenla::liquid::RenderResult result = quenla::liquid::render(input.source, input.context);
        if (!result.ok()) {
          error = result.error().to_string();
          return false;
        }
        output = std::move(result).value();
        return true;
      });
}
