// Self-update as a user meets it: the real window with the embedded UI, the menu's events, the
// update dialog's buttons, and a loopback update server with real signed packages installed
// into a temporary install root (run under Xvfb).
#include "app/core_services.hpp"
#include "host/app_menu.hpp"
#include "host/desktop_window.hpp"
#include "host/shell_commands.hpp"
#include "host/update/update_commands.hpp"
#include "support/temp_dir.hpp"
#include "update/update_server.hpp"
#include "update/update_test_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

using namespace zephra;
using namespace zephra::host;
using namespace zephra::updatetest;
using nlohmann::json;

namespace {

constexpr const char *TARGET =
#if defined(__aarch64__)
    "linux-aarch64";
#else
    "linux-x86_64";
#endif

// Generous: the page loads its bundle, hydrates and talks to the loopback server on a machine
// that may be busy building.
constexpr auto PAGE_DEADLINE = std::chrono::seconds(20);
constexpr auto POLL_INTERVAL = std::chrono::milliseconds(50);

// Runs the main loop until `done()` holds or `limit` has passed; true when done.
bool pumpUntil(const std::function<bool()> &done, std::chrono::milliseconds limit) {
	auto deadline = std::chrono::steady_clock::now() + limit;
	while (!done()) {
		if (std::chrono::steady_clock::now() >= deadline) {
			return false;
		}
		if (!g_main_context_iteration(nullptr, FALSE)) {
			std::this_thread::sleep_for(std::chrono::milliseconds(2));
		}
	}
	return true;
}

void drainMainLoop() {
	while (g_main_context_iteration(nullptr, FALSE)) {
	}
}

// What the update dialog and the title bar show, read from the page.
struct PageView {
	bool dialog = false;
	std::string title;
	std::string text;
	std::vector<std::string> buttons; // the footer's, in order
	std::optional<std::string> update_button; // the title-bar button's accessible label

	std::string describe() const {
		std::string out = dialog ? "dialog \"" + title + "\" \"" + text + "\" [" : "no dialog [";
		for (const auto &b : buttons) {
			out += b + ";";
		}
		return out + "] update button: " + update_button.value_or("none");
	}
};

constexpr const char *READ_PAGE = R"js(
(() => {
  const d = document.querySelector('.update-dialog');
  const b = document.querySelector('.title-update-button');
  return JSON.stringify({
    dialog: d !== null,
    title: d?.querySelector('h2')?.textContent ?? '',
    text: d?.querySelector('.update-text p')?.textContent ?? '',
    buttons: d ? [...d.querySelectorAll('.frame-modal-footer button')].map((x) => x.textContent) : [],
    updateButton: b ? b.getAttribute('aria-label') : null,
  });
})()
)js";

struct UpdateWindow : ::testing::Test {
	testkit::TempDir dir;
	SigningKey signing = makeSigningKey(dir / "key");
	UpdateServer server;
	fs::path apps = dir / "apps";
	fs::path root = apps / "zephra";
	std::unique_ptr<app::CoreServices> core;
	Desktop desktop;
	int subscription = 0;

	// The stand-in for `plugin:process|restart` records each call and the installed version at
	// that moment.
	std::mutex restart_mutex;
	std::vector<std::string> restarts;

	void SetUp() override {
		makeInstalledCopy(root, "1.0.1", "executable 1.0.1");

		app::CoreOptions options;
		options.data_dir = dir / "data";
		options.secrets = app::SecretsMode::Memory;
		// What `plugin:app|version` answers, and so the version the page says it runs.
		options.version = "1.0.1";
		core = app::startCore(options);
		desktop.core = core.get();
		// Events reach the pages on the main loop, as in the desktop program.
		subscription = core->events.subscribe([this](const std::string &event, const json &payload) {
			struct Delivery {
				Desktop *desktop;
				std::string event;
				json payload;
			};
			g_main_context_invoke(
			    nullptr,
			    +[](gpointer data) {
				    std::unique_ptr<Delivery> d(static_cast<Delivery *>(data));
				    emitToWindows(*d->desktop, d->event, d->payload);
				    return G_SOURCE_REMOVE;
			    },
			    new Delivery {&desktop, event, payload});
		});
		registerMenuCommands(desktop);
		// The real restart would start this test program again; the stand-in only records.
		registerShellCommandsExceptRestart(desktop);
		core->commands.add(bridge::syncCommand("plugin:process|restart", {}, [this](const json &, const bridge::CallContext &) {
			std::lock_guard lock(restart_mutex);
			restarts.push_back(readFile(root / ".zephra-install"));
			return bridge::Outcome::success();
		}));
		update::registerUpdateCommands(core->commands, core->events,
		                               update::UpdateSettings {server.url(), signing.publicKeyText(), "1.0.1", TARGET, root});
		static bool scheme = false;
		if (!scheme) {
			registerAssetScheme();
			scheme = true;
		}
		createWindow(desktop, "main");
		ASSERT_TRUE(pumpUntil([this] { return evaluate("document.documentElement.dataset.ready === 'true'") == "true"; },
		                      PAGE_DEADLINE))
		    << "the page did not start";
	}

	void TearDown() override {
		core->events.unsubscribe(subscription);
		while (!desktop.windows.empty()) {
			gtk_widget_destroy(GTK_WIDGET(desktop.windows.begin()->second->window));
		}
		drainMainLoop();
		core.reset(); // workers finish before the fixture's folders and server go away
		drainMainLoop();
	}

	// A release package of `version` signed by `key`, served with its manifest as `manifest`.
	void publish(const std::string &manifest, const std::string &version, const SigningKey &key) {
		fs::path package = dir / ("zephra-" + version + ".tar.gz");
		writeTarGz(package, releaseEntries(version, "executable " + version));
		std::string signature = base64(key.sign(package));
		std::string path = "/packages/zephra-" + version + ".tar.gz";
		server.set(path, Answer {200, readFile(package)});
		json doc {{"version", version}, {"platforms", {{TARGET, {{"url", server.url(path)}, {"signature", signature}}}}}};
		server.set(std::string(MANIFESTS) + manifest, Answer {200, doc.dump()});
	}

	// The script's result as text, or nullopt when it threw or the page did not answer.
	std::optional<std::string> evaluate(const std::string &script) {
		struct Answer {
			bool done = false;
			std::optional<std::string> text;
		};
		auto answer = std::make_shared<Answer>();
		auto *keep = new std::shared_ptr<Answer>(answer);
		webkit_web_view_evaluate_javascript(
		    desktop.windows.at("main")->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
		    +[](GObject *view, GAsyncResult *result, gpointer data) {
			    std::unique_ptr<std::shared_ptr<Answer>> a(static_cast<std::shared_ptr<Answer> *>(data));
			    GError *error = nullptr;
			    JSCValue *value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
			    if (value) {
				    char *text = jsc_value_to_string(value);
				    (*a)->text = text;
				    g_free(text);
				    g_object_unref(value);
			    }
			    g_clear_error(&error);
			    (*a)->done = true;
		    },
		    keep);
		// The callback always comes, with an error at worst; the deadline only guards a hung page.
		pumpUntil([&] { return answer->done; }, PAGE_DEADLINE);
		return answer->text;
	}

	PageView readPage() {
		PageView view;
		auto text = evaluate(READ_PAGE);
		if (!text) {
			return view;
		}
		json j = json::parse(*text);
		view.dialog = j["dialog"];
		view.title = j["title"];
		view.text = j["text"];
		view.buttons = j["buttons"].get<std::vector<std::string>>();
		if (j["updateButton"].is_string()) {
			view.update_button = j["updateButton"].get<std::string>();
		}
		return view;
	}

	// Polls the page until the dialog shows `title`; returns what it showed last.
	PageView waitForDialog(const std::string &title) {
		PageView last;
		auto deadline = std::chrono::steady_clock::now() + PAGE_DEADLINE;
		while (std::chrono::steady_clock::now() < deadline) {
			last = readPage();
			if (last.dialog && last.title == title) {
				return last;
			}
			pumpUntil([] { return false; }, POLL_INTERVAL);
		}
		ADD_FAILURE() << "the dialog never showed \"" << title << "\"; last seen: " << last.describe();
		return last;
	}

	// Clicks the dialog's footer button labelled `label`, as the user would.
	void click(const std::string &label) {
		std::string script = "(() => { const b = [...document.querySelectorAll('.update-dialog .frame-modal-footer button')]"
		                     ".find((x) => x.textContent === " +
		                     json(label).dump() + "); if (!b) return false; b.click(); return true; })()";
		ASSERT_EQ(evaluate(script), "true") << "no button \"" << label << "\"; page: " << readPage().describe();
	}

	// The application menu's item, delivered to the page the way the desktop menu does.
	void chooseMenu(const char *id) {
		handleMenuChoice(desktop, id);
	}

	std::vector<std::string> restartCalls() {
		std::lock_guard lock(restart_mutex);
		return restarts;
	}

	bool waitForRestart() {
		return pumpUntil([this] { return !restartCalls().empty(); }, PAGE_DEADLINE);
	}

	std::map<std::string, std::string> releaseTree(const std::string &version) {
		testkit::TempDir expected;
		makeInstalledCopy(expected.path(), version, "executable " + version);
		return snapshotTree(expected.path());
	}
};

} // namespace

TEST_F(UpdateWindow, CheckForUpdatesThenUpdateNowInstallsTheNewReleaseAndRestarts) {
	publish("latest.json", "1.0.2", signing);
	chooseMenu("check-for-updates");
	PageView available = waitForDialog("Update available");
	EXPECT_EQ(available.text, "Zephra 1.0.2 is ready. You have 1.0.1.");
	EXPECT_EQ(available.buttons, (std::vector<std::string> {"Later", "Update now"}));
	EXPECT_EQ(available.update_button, "Update to 1.0.2");
	ASSERT_TRUE(restartCalls().empty());

	click("Update now");
	ASSERT_TRUE(waitForRestart()) << readPage().describe();
	// The page stays in its installing state: the real restart would end this process.
	EXPECT_EQ(readPage().title, "Installing update");
	// Nothing else arrives late: exactly one restart, made after the new copy was in place.
	pumpUntil([] { return false; }, std::chrono::milliseconds(300));
	EXPECT_EQ(restartCalls(), (std::vector<std::string> {"{\"version\": \"1.0.2\"}"}));
	EXPECT_EQ(snapshotTree(root), releaseTree("1.0.2"));
	EXPECT_EQ(listFolder(apps), (std::vector<std::string> {"zephra"})) << "temporary files were left beside the install";
}

TEST_F(UpdateWindow, InstallPreviousVersionInstallsTheOlderReleaseAndRestarts) {
	publish("previous.json", "1.0.0", signing);
	chooseMenu("install-previous-version");
	PageView previous = waitForDialog("Install previous version");
	EXPECT_EQ(previous.text, "This will replace Zephra 1.0.1 with 1.0.0. Collections stay on this Mac. If the newer app "
	                         "changed data, the older build might not open it.");
	EXPECT_EQ(previous.buttons, (std::vector<std::string> {"Cancel", "Install 1.0.0"}));

	click("Install 1.0.0");
	ASSERT_TRUE(waitForRestart()) << readPage().describe();
	PageView installing = readPage();
	EXPECT_EQ(installing.title, "Installing previous version");
	EXPECT_EQ(installing.text, "Downloading the older Zephra build…");
	pumpUntil([] { return false; }, std::chrono::milliseconds(300));
	EXPECT_EQ(restartCalls(), (std::vector<std::string> {"{\"version\": \"1.0.0\"}"}));
	EXPECT_EQ(snapshotTree(root), releaseTree("1.0.0"));
	EXPECT_EQ(listFolder(apps), (std::vector<std::string> {"zephra"}));
}

TEST_F(UpdateWindow, PackageSignedWithAnotherKeyEndsInTheErrorStateAndChangesNothing) {
	SigningKey stranger = makeSigningKey(dir / "stranger");
	publish("latest.json", "1.0.2", stranger);
	auto before = snapshotTree(root);
	chooseMenu("check-for-updates");
	waitForDialog("Update available");

	click("Update now");
	PageView error = waitForDialog("Couldn’t check for updates");
	// The host fails with a plain string, so the dialog shows its own wording for the step.
	EXPECT_EQ(error.text, "Update failed");
	EXPECT_EQ(error.buttons, (std::vector<std::string> {"Close", "Try again"}));
	EXPECT_EQ(snapshotTree(root), before);
	EXPECT_EQ(listFolder(apps), (std::vector<std::string> {"zephra"}));
	EXPECT_TRUE(restartCalls().empty());
}

int main(int argc, char **argv) {
	::testing::InitGoogleTest(&argc, argv);
	if (!gtk_init_check(&argc, &argv)) {
		std::fprintf(stderr, "no display\n");
		return 1;
	}
	return RUN_ALL_TESTS();
}
