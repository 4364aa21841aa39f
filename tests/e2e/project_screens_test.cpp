// The project screens in the real window against the real project server: a musician
// creates a project, comments, invites a friend who joins by code, notes a take in the
// vault, edits a profile, points the window at another server, and a take recorded on the
// JACK dummy device uploads through the page's queue until the server has its master.
#include "e2e/screen_test.hpp"
#include "support/files.hpp"
#include "support/http_client.hpp"
#include "support/server_process.hpp"
#include "support/wait.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <regex>
#include <thread>

namespace vorlane::e2e {
namespace {

// Adds nothing to ScreenTest, so every helper used below (api, sign_in, press, fill, wait_text,
// step, js, open) comes from that fixture.
class ProjectScreens : public ScreenTest {};

TEST_F(ProjectScreens, AMusicianCreatesAProjectAndAFriendJoinsItByCode) {
    // Ana's token is kept for the server-side checks; Ben's is dropped because he only ever acts
    // through the window.
    const std::string ana = api().sign_up("ana@example.test", "correct horse battery", "Ana Lima");
    api().sign_up("ben@example.test", "correct horse battery", "Ben Okafor");

    sign_in("ana@example.test");
    wait_text("Get Started");
    step("dashboard-empty");

    press("+ Create New Project");
    // The Enter key appended to the text submits the form, so no separate create button is
    // pressed.
    fill("Project Name", std::string("Night Drive") + kEnterKey);
    wait_text("Open Session");
    const std::string overview = path();
    // The overview path must end in a 36-character id, so the substring taken next is exactly that
    // id.
    ASSERT_TRUE(std::regex_match(overview, std::regex("/projects/[0-9a-f-]{36}"))) << overview;
    const std::string project = overview.substr(std::string("/projects/").size());
    // value() yields 0 when the field is absent, so a project created without the default rate
    // fails this check instead of throwing.
    EXPECT_EQ(api().get("/projects/" + project, ana).json().value("sample_rate", 0), 48000);

    fill("Project note or comment", std::string("The bridge needs a new bass line") + kEnterKey);
    wait_text("The bridge needs a new bass line");
    step("overview-with-comment");

    press("+ Invite Team");
    wait_text("Share this code with your collaborator:");
    step("invite");
    // Takes the first standalone six-character run of capitals and digits in the dialog's text;
    // null when there is none, which the next assertion catches.
    Json code = js("const m = /\\b[A-Z0-9]{6}\\b/.exec(document.querySelector('[role=dialog]').innerText); return m ? m[0] : null");
    ASSERT_TRUE(code.is_string()) << code.dump();
    // The read-only field carries the join link, built as "<api url>/join/<code>".
    EXPECT_EQ(js("return document.querySelector('[role=dialog] input[readonly]')?.value ?? ''"),
              fmt::format("{}/join/{}", harness().api_url(), code.get<std::string>()));
    press("Done");

    sign_out();
    sign_in("ben@example.test");
    press("Join with Invite Code");
    // Typed in lower case; a bare code is upper-cased as it is typed.
    std::string lower = code.get<std::string>();
    // The cast to unsigned char keeps std::tolower defined for any byte value.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    fill("Invite Code or Link", lower);
    // The field holds the upper-cased code, so typing "ab12cd" must show "AB12CD".
    EXPECT_EQ(js("return document.querySelector('[role=dialog] input').value"), code);
    // Enter goes in a second fill so the check above sees the field before submission.
    fill("Invite Code or Link", kEnterKey);
    wait_text("Night Drive");
    // No dialog remaining shows that joining closed it on success.
    EXPECT_EQ(js("return document.querySelectorAll('[role=dialog]').length"), 0);
    step("dashboard-joined");

    press("Night Drive");
    wait_text("The bridge needs a new bass line");
    wait_text("Ana Lima");
    step("overview-as-collaborator");
}

TEST_F(ProjectScreens, ANoteOnATakeIsKeptInTheVault) {
    const std::string token = api().sign_up("cy@example.test", "correct horse battery", "Cy Park");
    // value("id", "") turns a failed create into an empty id, which later calls then reject.
    const std::string project =
        api().post("/projects", {{"name", "Tape Loop"}, {"sample_rate", 48000}, {"bpm", 90}, {"time_sig", "4/4"}}, token)
            .json()
            .value("id", "");
    const std::string track =
        api().post(fmt::format("/projects/{}/tracks", project), {{"name", "Keys"}}, token).json().value("id", "");
    // A fixed take id lets the vault row be registered directly through the API.
    const std::string take = "7c1e0b2a-1d4f-4a9e-8b3c-5d6e7f8a9b0c";
    // Only the presence of the upload address in the answer is checked; no audio is sent for this
    // take.
    ASSERT_TRUE(api().post(fmt::format("/projects/{}/tracks/{}/takes", project, track),
                           {{"take_id", take}, {"sample_rate", 48000}, {"duration_ms", 4000}, {"start_frame", 0}}, token)
                    .json()
                    .contains("opus_upload_url"));

    sign_in("cy@example.test");
    press("Tape Loop");
    wait_text("Browse all stems, takes, and downloads");
    press("Project Vault Browse all stems, takes, and downloads");
    wait_text("Tape Loop — Vault");
    wait_text("Tape-Loop_Keys_01_B1.1_T1");
    step("vault");

    fill("Notes for Tape-Loop_Keys_01_B1.1_T1", "Use the second half");
    fill("Notes for Tape-Loop_Keys_01_B1.1_T1", kTabKey);  // leaving the field saves it
    // Polls the server, not the page, so the note must really have been saved; the is_array and
    // empty checks guard vault[0].
    EXPECT_TRUE(test::wait_until(
        [&] {
            auto vault = api().get(fmt::format("/projects/{}/vault", project), token).json();
            return vault.is_array() && !vault.empty() && vault[0].value("notes", "") == "Use the second half";
        },
        10s));

    // Read again from the server on a fresh visit.
    js("location.reload()");
    wait_text("Tape Loop — Vault");
    EXPECT_TRUE(ui().wait_text("Tape-Loop_Keys_01_B1.1_T1"));
    // The reload may not have begun when the old page still shows the vault: wait for the note itself.
    wait_for("return [...document.querySelectorAll('textarea, input')].some((e) => e.value === 'Use the second half')");
}

TEST_F(ProjectScreens, AProfileFieldIsSavedAndCleared) {
    const std::string token = api().sign_up("dee@example.test", "correct horse battery", "Dee Ray");
    sign_in("dee@example.test");
    press("Profile");
    wait_path("/profile");
    wait_text("Save Changes");
    step("profile-editor");

    fill("Location", std::string("Lisbon") + kEnterKey);
    // Enter in the field saves it, and the server is polled until it reports the new location.
    EXPECT_TRUE(test::wait_until([&] { return api().get("/profile", token).json()["location"] == "Lisbon"; }, 10s));
    wait_text("Saved");

    // Clearing the field and then pressing Enter must store null on the server, not an empty
    // string.
    fill("Location", kClearKeys);
    fill("Location", kEnterKey);
    EXPECT_TRUE(test::wait_until([&] { return api().get("/profile", token).json()["location"].is_null(); }, 10s))
        << api().get("/profile", token).body;

    // The public view shows what was saved.
    open(fmt::format("{}/profiles/{}", kAppOrigin, user_id(token)), "return document.readyState === 'complete'");
    wait_text("Dee Ray");
    // The public view must not show the cleared location.
    EXPECT_EQ(js("return document.body.innerText.includes('Lisbon')"), false);
    step("profile-view");
}

TEST_F(ProjectScreens, TheServerFieldPointsTheWindowAtAnotherServer) {
    // A second, separate server process with its own address and data.
    test::ServerProcess second;
    open(std::string(kAppOrigin) + "/login", "return !!document.querySelector('input[name=email]')");
    // The login page shows the address the window currently uses.
    wait_text(harness().api_url());
    press(fmt::format("Server: {}", harness().api_url()));
    // The field opens holding the current address, so it is cleared before the new one is typed.
    fill("Server address", kClearKeys);  // it holds the current address
    fill("Server address", second.url() + kEnterKey);
    wait_text(second.url());
    step("second-server");

    // The account is created through the window, which now talks to the second server.
    press("Create Account");
    fill("Display Name", "Eve Stone");
    fill("Email", "eve@example.test");
    fill("Password", std::string("correct horse battery") + kEnterKey);
    wait_path("/projects");
    finish_first_run();
    wait_text("Get Started");

    // The account lives on the second server only, and the window stays with it.
    test::HttpClient there(second.url());
    EXPECT_FALSE(there.sign_in("eve@example.test", "correct horse battery").empty());
    // The first server answers 400 to a password grant, since the account exists only on the
    // second.
    EXPECT_EQ(api().post("/auth/token?grant_type=password", {{"email", "eve@example.test"}, {"password", "correct horse battery"}}).status,
              400);
    // The chosen address is kept in localStorage, which is why it survives the reload below.
    EXPECT_EQ(js("return localStorage.getItem('api_url_override')"), second.url());
    js("location.reload()");
    wait_text("Get Started");
    EXPECT_EQ(path(), "/projects");
}

// A take recorded through the native commands goes up from the page's queue after a
// restart of the page: the Opus proxy, then the FLAC master, until the server has it
// "ready", with nothing else queued to drive the queue's timer.
TEST_F(ProjectScreens, ARecordedTakeUploadsUntilTheServerHasItsMaster) {
    const std::string token = api().sign_up("fay@example.test", "correct horse battery", "Fay Moss");
    const std::string project =
        api().post("/projects", {{"name", "Demo"}, {"sample_rate", 48000}, {"bpm", 120}, {"time_sig", "4/4"}}, token)
            .json()
            .value("id", "");
    const std::string track =
        api().post(fmt::format("/projects/{}/tracks", project), {{"name", "Guitar"}}, token).json().value("id", "");

    open_bridge_page();
    // A successful command answers {"ok": null}.
    ASSERT_EQ(invoke("init_audio_engine", {{"sampleRate", 48000}}), (Json{{"ok", nullptr}}));
    ASSERT_EQ(invoke("arm_track", {{"trackId", track}}), (Json{{"ok", nullptr}}));
    ASSERT_TRUE(invoke("start_recording", {{"projectId", project}}).contains("ok"));
    // About 1.5 s of audio from the dummy device, matching the durationMs of 1500 in the queue
    // item.
    std::this_thread::sleep_for(1500ms);
    Json stopped = invoke("stop_recording");
    ASSERT_TRUE(stopped.contains("ok")) << stopped.dump();
    // A reference into stopped, valid for as long as stopped lives; its take_id and wav_path feed
    // the queue item.
    const Json& take = stopped["ok"];

    // The queue as the session screen leaves it when the window closes mid-upload.
    Json item{{"takeId", take["take_id"]}, {"trackId", track}, {"projectId", project}, {"wavPath", take["wav_path"]},
              {"sampleRate", 48000}, {"durationMs", 1500}, {"startFrame", 0}, {"ownerId", user_id(token)},
              {"apiUrl", harness().api_url()}, {"phase", "opus"}, {"status", "uploading"}, {"retryCount", 0},
              {"lastAttemptMs", 0}};
    // Seeds the token and a version-1 queue whose single item is mid-upload in the "opus" phase.
    js("localStorage.setItem('auth_token', arguments[0]);"
       "localStorage.setItem('vl:upload-queue', JSON.stringify({ version: 1, items: [arguments[1]] }));",
       Json::array({token, item}));

    // Loading /projects starts the page again, so its queue picks up the seeded item.
    open(std::string(kAppOrigin) + "/projects", "return document.readyState === 'complete'");
    wait_text("Demo");
    const std::string vault_path = fmt::format("/projects/{}/vault", project);
    bool ready = test::wait_until(
        [&] {
            auto vault = api().get(vault_path, token).json();
            // Ready means exactly one vault row, and that row reports has_flac.
            return vault.is_array() && vault.size() == 1 && vault[0].value("has_flac", false);
        },
        60s);
    // On failure this prints both the vault as the server sees it and everything the driver and
    // browser printed.
    EXPECT_TRUE(ready) << api().get(vault_path, token).body << "\n" << harness().log();
    EXPECT_TRUE(test::wait_until(
        [&] { return js("return JSON.parse(localStorage.getItem('vl:upload-queue') ?? '{}').items?.length ?? -1") == 0; }, 10s));
    // The header no longer shows an upload in progress.
    EXPECT_EQ(js("return document.querySelector('header').innerText.includes('Uploading')"), false);
    step("uploaded");
}

// Every screen names each control, lets Tab walk them in the order they are seen, and
// keeps still while its data arrives.
TEST_F(ProjectScreens, EveryScreenNamesItsControlsAndKeepsStill) {
    const std::string gil = api().sign_up("gil@example.test", "correct horse battery", "Gil Mora");
    const std::string hal = api().sign_up("hal@example.test", "correct horse battery", "Hal Ito");
    const std::string project =
        api().post("/projects", {{"name", "Harbour"}, {"sample_rate", 44100}, {"bpm", 96}, {"time_sig", "3/4"}}, gil)
            .json()
            .value("id", "");
    const std::string track =
        api().post(fmt::format("/projects/{}/tracks", project), {{"name", "Vocals"}}, gil).json().value("id", "");
    api().post(fmt::format("/projects/{}/tracks/{}/takes", project, track),
               {{"take_id", "0d9c8b7a-6f5e-4d3c-8b2a-190817263544"}, {"sample_rate", 44100}, {"duration_ms", 61000},
                {"start_frame", 0}},
               gil);
    api().post(fmt::format("/projects/{}/messages", project), {{"text", "Verse two is a keeper"}}, gil);
    const std::string code = api().post(fmt::format("/projects/{}/invites", project), Json::object(), gil).json().value("short_code", "");
    // Hal accepts the first invite and becomes a member; the spare one stays unused so its invite
    // screen can be audited.
    api().post(fmt::format("/invites/{}/accept", code), Json::object(), hal);
    const std::string spare = api().post(fmt::format("/projects/{}/invites", project), Json::object(), gil).json().value("short_code", "");

    sign_in("gil@example.test");
    const std::string app(kAppOrigin);
    // Each screen is paired with a text whose appearance marks that the screen has loaded.
    const std::vector<std::pair<std::string, std::string>> screens{
        {app + "/projects", "Harbour"},
        {app + "/projects/" + project, "Verse two is a keeper"},
        {app + "/projects/" + project + "/vault", "Harbour — Vault"},
        {app + "/profile", "Save Changes"},
        {app + "/profiles/" + user_id(hal), "Hal Ito"},
        {app + "/invites/" + spare, "Harbour"},
    };
    for (const auto& [url, ready] : screens) {
        SCOPED_TRACE(url);
        auto audit = ui().audit(url, ready);
        ASSERT_TRUE(audit) << audit.error();
        // Each list in the audit must be empty; describe() prints the whole audit so a failure
        // shows what was found.
        EXPECT_TRUE(audit->unnamed.empty()) << describe(*audit);
        EXPECT_TRUE(audit->tab_out_of_order.empty()) << describe(*audit);
        EXPECT_TRUE(audit->moved.empty()) << describe(*audit);
        EXPECT_GT(audit->tab_stops, 0u) << describe(*audit);
        // The step name is the URL after "//app/", cut to 40 characters with slashes turned into
        // hyphens; "…//app/profile" gives "profile".
        std::string name = url.substr(url.find("//app/") + 6, 40);
        std::replace(name.begin(), name.end(), '/', '-');
        step(name);
    }

    // Signing out starts from a loaded projects page.
    open(app + "/projects", "return document.readyState === 'complete'");
    sign_out();
    // The login screen is audited after sign-out, since it is only reachable while signed out.
    auto login = ui().audit(app + "/login", "Sign in to your studio");
    ASSERT_TRUE(login) << login.error();
    EXPECT_TRUE(login->unnamed.empty() && login->tab_out_of_order.empty() && login->moved.empty()) << describe(*login);
    EXPECT_GE(login->tab_stops, 5u) << describe(*login);  // tabs, email, password, sign in, server
}

}  // namespace
}  // namespace vorlane::e2e
