// Test media made at test time by the ffmpeg tool from its lavfi sources.
#pragma once

#include <map>
#include <string>

namespace testsupport {

// Returns the path of fixture `name` (a file name with extension) inside the
// build's fixture folder, running `ffmpeg -y <args> <path>` first when the file
// does not exist yet. `args` are ffmpeg options placed before the output name,
// for example "-f lavfi -i testsrc=size=64x48:rate=10:duration=1 -c:v mpeg4".
// The file is written under a temporary name and renamed, so test programs
// running in parallel never see half a file. The same `args` for a name of
// the same extension give the same media: the first file made from them is
// copied for the others instead of running the tool again. Fails the
// current test (and returns "") when the tool fails.
std::string MakeFixture(const std::string& name, const std::string& args);

// The build's fixture folder (created when missing), with a trailing '/'.
std::string FixtureDir();

// A fresh, empty temporary folder for one test, with a trailing '/'.
std::string MakeTempDir(const std::string& tag);

// Runs a shell command, returns its exit code; output goes to `out` when given.
int RunCommand(const std::string& cmd, std::string* out = nullptr);

// One format-level tag of a file as ffprobe reads it, raw: its own line
// breaks kept, the one ffprobe adds after it dropped; "" when the file has
// no such tag.
std::string FormatTag(const std::string& file, const std::string& key);

// The key=value fields of one line of ffprobe's "-of compact" output
// ("stream|codec_type=video|tag:language=eng" gives codec_type and
// tag:language); parts without '=' are left out.
std::map<std::string, std::string> CompactFields(const std::string& line);

} // namespace testsupport
