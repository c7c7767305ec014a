// The log the launcher leaves of its last run, read as support reads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <regex>

#include "update_scenario.h"

using namespace launcher_e2e;
using namespace update_e2e;

namespace {

// The log with what changes from run to run (version, times, the
// manifest's time query) put as V and T.
std::string Normalised(const std::string& log) {
  std::string out = std::regex_replace(log, std::regex(R"(^(\S+) \S+, started [-0-9]+ [:0-9]+ UTC\n)"), "$1 V, started T UTC\n");
  out = std::regex_replace(out, std::regex(R"( in [0-9]+\.[0-9]{3} s,)"), " in T s,");
  out = std::regex_replace(out, std::regex(R"(\?t=-?[0-9]+)"), "?t=T");
  return std::regex_replace(out, std::regex(R"(\nended after [0-9]+\.[0-9]{3} s\n$)"), "\nended after T s\n");
}

std::string Fetched(const std::string& what, const std::string& url, std::size_t bytes) {
  return what + ": " + url + "\n  done: HTTP 200, " + std::to_string(bytes) + " bytes in T s, 0 retries, 0 broken transfers\n";
}

std::string NotFound(const std::string& what, const std::string& url) {
  return what + ": " + url + "\n  not found: HTTP 404, 0 bytes in T s, 0 retries, 0 broken transfers\n";
}

// Up to the configuration's addresses.
std::string Opening(const Scenario& s) {
  return "Launcher V, started T UTC\nprogram: " + s.ModulePath() + "\ndata directory: " + s.r.DataDirSeen(s.name) +
         "\nconfiguration: " + Base() + "/api/: HTTP 200, " + std::to_string(s.configAnswer.size()) + " bytes\n" +
         "  site: " + Base() + "/play/\n  update address: " + Base() + "/update.ini?t=\n" +
         "  report address: " + Base() + "/dss/statvx/\n";
}

const std::string kReportAndSite = "report: " + Base() + "/dss/statvx/: HTTP 200, 2 bytes\n" +
                                   "site: handed to the browser: " + Base() + "/play/\n";

// The names beside the log that begin with its own, sorted.
std::vector<std::string> LogFiles(const Scenario& s) {
  const std::filesystem::path log = s.r.LastRunLog(s.name);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(log.parent_path())) {
    const std::string n = e.path().filename().string();
    if (n.rfind(log.filename().string(), 0) == 0) names.push_back(n);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(LastRunLog, TellsWhatHappenedAndWhy) {
  const std::string manifest = Base() + "/update.ini?t=T";
  struct Case {
    const char* what;
    bool unverified;
    std::function<void(Scenario&, Service&)> serve;
    // The log between the configuration's addresses and the end.
    std::function<std::string(const Scenario&, const Service&)> expected;
  } cases[] = {
      {"an update handed off", kUnverified, nullptr,
       [&](const Scenario& s, const Service& v) {
         const char sep = s.target.separator();
         const std::string game = s.r.DataDirSeen(s.name) + "Game" + sep;
         return Fetched("manifest", manifest, v.manifest->size()) + "  versionNum 2\n" +
                Fetched("update package", Base() + "/update.zip", std::filesystem::file_size(*v.updateZip)) +
                Fetched("game package", Base() + "/game.zip", std::filesystem::file_size(*v.gameZip)) +
                "update: " + game + "Setup.exe renamed to " + game + "Launcher.exe\n" +
                "update: the updater is started: " + s.r.DataDirSeen(s.name) + "Update" + sep + "update.exe\n";
       }},
      {"no update due", kUnverified, [](Scenario&, Service& v) { v.manifest = Manifest("versionNum=1"); },
       [&](const Scenario&, const Service& v) {
         return Fetched("manifest", manifest, v.manifest->size()) + "  versionNum 1\nupdate: none due\n" + kReportAndSite;
       }},
      {"no manifest", kUnverified, [](Scenario&, Service& v) { v.manifest.reset(); },
       [&](const Scenario&, const Service&) {
         return NotFound("manifest", manifest) + "update: failed: manifest: " + manifest +
                ": cannot be downloaded (not found)\n" + kReportAndSite;
       }},
      {"a manifest without its signature", kVerifying, nullptr,
       [&](const Scenario&, const Service& v) {
         const std::string signature = Base() + "/update.ini.minisig?t=T";
         return Fetched("manifest", manifest, v.manifest->size()) + NotFound("signature", signature) +
                "update: refused: signature: " + signature + ": cannot be downloaded (not found)\n" + kReportAndSite;
       }},
      {"a package that fails", kUnverified, [](Scenario& s, Service& v) { v.gameZip = s.Zip("no-program", {{"data.txt", "no program"}}); },
       [&](const Scenario&, const Service& v) {
         return Fetched("manifest", manifest, v.manifest->size()) + "  versionNum 2\n" +
                Fetched("update package", Base() + "/update.zip", std::filesystem::file_size(*v.updateZip)) +
                Fetched("game package", Base() + "/game.zip", std::filesystem::file_size(*v.gameZip)) +
                "update: failed: the game package holds no .exe\n" + kReportAndSite;
       }},
  };
  for (const Case& c : cases) {
    Scenario s(c.unverified);
    Service service;
    service.updateZip = s.Zip("update", UpdatePackage());
    service.gameZip = s.Zip("game", kGame);
    if (c.serve) c.serve(s, service);
    s.ServeAsGiven(service);
    s.Run();
    const std::string log = ReadFile(s.r.LastRunLog(s.name));
    EXPECT_EQ(Normalised(log), Opening(s) + c.expected(s, service) + "ended after T s\n") << c.what << "\n" << log;
  }
}

TEST(LastRunLog, AddressesWithoutCredentialsNorTheReportsQuery) {
  Scenario s(kUnverified);
  // User 127.0.0.1, password hunter2: the download client takes no user
  // information and reads it as host 127.0.0.1, port 0, so nothing leaves
  // loopback; the report goes with the credentials.
  s.Serve({.userInfo = "127.0.0.1:hunter2@"});
  s.Run();
  const std::string log = ReadFile(s.r.LastRunLog(s.name));
  EXPECT_EQ(log.find("hunter2"), std::string::npos) << log;
  EXPECT_EQ(log.find("k=1"), std::string::npos) << log;
  const std::string manifest = "manifest: http://127.0.0.1:" + std::to_string(HostsPort()) + "/update.ini?t=";
  EXPECT_NE(log.find(manifest), std::string::npos) << log;
  EXPECT_NE(Normalised(log).find(kReportAndSite), std::string::npos) << log;
  // The browser still gets the address as the service gave it (natively:
  // Wine's browser bridge drops user information on its way to xdg-open).
  if (!s.target.wine()) {
    EXPECT_EQ(s.r.Opened(), s.r.Site("http://127.0.0.1:hunter2@127.0.0.1:" + std::to_string(HostsPort()) + "/play/"));
  }
}

TEST(LastRunLog, ThePreviousRunIsKeptAndNothingElse) {
  Scenario s(kUnverified);
  s.Serve({.manifest = Manifest("versionNum=1")});
  s.Run();
  WriteFile(s.r.LastRunLog(s.name), "an earlier run\n");  // to tell the runs apart
  s.Run();
  EXPECT_EQ(ReadFile(s.r.LastRunLog(s.name) + ".1"), "an earlier run\n");
  const std::string second = ReadFile(s.r.LastRunLog(s.name));
  s.Run();
  EXPECT_EQ(ReadFile(s.r.LastRunLog(s.name) + ".1"), second);
  const std::string file = std::filesystem::path(s.r.LastRunLog(s.name)).filename().string();
  EXPECT_EQ(LogFiles(s), (std::vector<std::string>{file, file + ".1"}));
}

TEST(LastRunLog, ALogThatCannotBeWrittenChangesNothing) {
  // Its name taken by a directory: the log cannot be put in place (as root
  // too, which a read-only directory would not stop).
  for (const bool update : {false, true}) {
    Scenario s(kUnverified);
    std::filesystem::create_directories(s.r.LastRunLog(s.name));
    s.Serve(update ? Service{} : Service{.manifest = Manifest("versionNum=1")});
    s.Run();
    if (update) s.ExpectHandOff("log unwritable");
    else s.ExpectNoUpdate("log unwritable", {"/api/", "/update.ini?t=T"});
    EXPECT_TRUE(IsDir(s.r.LastRunLog(s.name)));
    EXPECT_TRUE(ListTree(s.r.LastRunLog(s.name)).empty());
    // No attempt left behind.
    EXPECT_EQ(LogFiles(s), std::vector<std::string>{std::filesystem::path(s.r.LastRunLog(s.name)).filename().string()});
  }
}

TEST(LastRunLog, NoConfigurationService) {
  Scenario s(kUnverified);  // nothing served: every request is refused
  s.Run();
  const std::string log = Normalised(ReadFile(s.r.LastRunLog(s.name)));
  const std::string site = TOLVANE_OFFICIAL_URL;
  for (const std::string& line :
       {"configuration: " + Base() + "/api/: could not be opened\n  site: " + site +
            "\n  update address: (none)\n  report address: " + site + "/dss/statvx/\n",
        std::string("\nupdate: failed: manifest: "),
        "\nreport: " + site + "/dss/statvx/: could not be opened\nsite: handed to the browser: " + site + "\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\nin\n" << log;
  }
}
