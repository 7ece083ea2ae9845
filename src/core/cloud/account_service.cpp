/*
 * Owns the auth state and a CloudWorker thread, and runs session work on that worker: public calls
 * hand lambdas to worker_->call, or run them directly when already on it. After a sign-in,
 * sign-up, OAuth completion or restore, it schedules a token refresh on a timer bound to the
 * worker's context, registers the installation and emits auth-state-changed. A snapshot of the
 * access token and user id, kept under its own mutex, lets other threads read them without going
 * through the worker.
 */
#include "cloud/account_service.hpp"

#include <ctime>

namespace zephra::cloud {

using nlohmann::json;

json AccountAnswer::toJson() const {
	return {{"ok", outcome.ok},
	        {"needsConfirm", outcome.needs_confirm},
	        {"message", outcome.message},
	        {"persistFailed", outcome.persist_failed},
	        {"user", user},
	        {"pendingMigration", pending_migration}};
}

AccountService::AccountService(BackendConfig config, AccountDeps deps)
    : enabled_(config.enabled()), deps_(std::move(deps)),
      auth_(std::make_unique<AuthState>(std::move(config), SessionStorage{deps_.secrets, deps_.preferences})),
      worker_(std::make_unique<CloudWorker>()) {
	auth_->log = deps_.log;
	// Refreshes the cross-thread snapshot before forwarding, so a listener reading
	// currentAccessToken sees the new token.
	auth_->hooks.access_token_changed = [this](const std::string &token) {
		noteSession();
		if (hooks_.access_token_changed) hooks_.access_token_changed(token);
		// A session that ended on its own (a refused refresh) stops sync as a sign-out does.
		if (!auth_->session && hooks_.stop_sync) hooks_.stop_sync();
	};
	refresh_timer_ = std::make_unique<boost::asio::steady_timer>(worker_->context());
}

AccountService::~AccountService() {
	// The timer belongs to the worker's loop: cancel and drop it there, then stop the loop.
	worker_->call([this] {
		refresh_timer_.reset();
		return 0;
	});
	worker_.reset();
}

void AccountService::noteSession() {
	std::lock_guard lock(snapshot_mutex_);
	if (auth_->session) {
		token_snapshot_ = auth_->session->access_token;
		std::string id = auth_->session->userId();
		// An empty user id is stored as no id.
		user_snapshot_ = id.empty() ? std::nullopt : std::optional<std::string>(id);
	} else {
		token_snapshot_.clear();
		user_snapshot_.reset();
	}
}

std::string AccountService::currentAccessToken() const {
	std::lock_guard lock(snapshot_mutex_);
	return token_snapshot_;
}

std::optional<std::string> AccountService::currentUserId() const {
	std::lock_guard lock(snapshot_mutex_);
	return user_snapshot_;
}

void AccountService::setHooks(AuthHooks hooks) {
	auto install = [this, hooks = std::move(hooks)]() mutable {
		hooks_ = std::move(hooks);
		// The auth state gets its own copies of the stop_sync and final_push hooks.
		auth_->hooks.stop_sync = hooks_.stop_sync;
		auth_->hooks.final_push = hooks_.final_push;
		return 0;
	};
	// Either way, the install runs on the worker's thread.
	if (worker_->onWorker()) {
		install();
	} else {
		worker_->call(std::move(install));
	}
}

void AccountService::announce() {
	if (deps_.emit) deps_.emit("auth-state-changed", {{"user", user()}});
}

json AccountService::user() {
	auto read = [this] {
		return auth_->session ? profileToJson(profileFromUser(auth_->session->user)) : json(nullptr);
	};
	// As in setHooks, the read happens on the worker's thread.
	return worker_->onWorker() ? read() : worker_->call(read);
}

// Refreshes a minute before expiry. When the refresh cannot reach the backend the timer
// tries again in 30 s; a refused refresh signs the user out and the UI hears of it.
void AccountService::scheduleRefresh() {
	// Cancelling first leaves at most one pending wait; a cancelled wait ends with an error code
	// and does nothing.
	refresh_timer_->cancel();
	auto at = nextRefreshAt(*auth_);
	// No next refresh time leaves the timer idle.
	if (!at) return;
	// A time already past still waits 1 s: a target of 100 with now at 130 gives max(-30, 1) = 1.
	std::int64_t wait = std::max<std::int64_t>(*at - auth_->now(), 1);
	refresh_timer_->expires_after(std::chrono::seconds(wait));
	refresh_timer_->async_wait([this](const boost::system::error_code &ec) {
		if (ec) return;
		bool had = auth_->session.has_value();
		bool fresh = ensureFreshSession(*auth_);
		// The session vanished during the refresh, so the UI is told and no further refresh is
		// scheduled.
		if (had && !auth_->session) {
			announce();
			return;
		}
		// Either still unrefreshed or still inside the margin, so it waits 30 s and then
		// recomputes from scratch.
		if (!fresh || (auth_->session && auth_->session->expires_at <= auth_->now() + REFRESH_MARGIN_SECONDS)) {
			refresh_timer_->expires_after(std::chrono::seconds(30));
			refresh_timer_->async_wait([this](const boost::system::error_code &e) {
				if (!e) scheduleRefresh();
			});
			return;
		}
		// Success: the next wait is scheduled against the new expiry.
		scheduleRefresh();
	});
}

void AccountService::registerNow() {
	if (!enabled_) return;
	// The id is resolved once and cached for later registrations and for sign-out.
	if (installation_id_.empty()) installation_id_ = resolveInstallationId(deps_.secrets, deps_.meta, deps_.log);
	if (installation_id_.empty()) return;
	std::optional<AccountProfile> profile;
	if (auth_->session) profile = profileFromUser(auth_->session->user);
	std::string error = registerInstallation(auth_->client, installation_id_, info_, profile);
	if (!error.empty() && deps_.log) deps_.log("Installation registration failed: " + error);
}

AccountAnswer AccountService::afterAdopt(const AuthOutcome &outcome, bool allow_migration) {
	AccountAnswer answer;
	answer.outcome = outcome;
	// A failed outcome returns without a user, migration check, refresh or announcement.
	if (!outcome.ok) return answer;
	answer.user = user();
	if (allow_migration && deps_.workspaceless_collections) {
		try {
			// Migration is offered only when local collections without a workspace exist; a
			// throwing count is logged and leaves the flag at its default.
			answer.pending_migration = deps_.workspaceless_collections() > 0;
		} catch (const std::exception &e) {
			if (deps_.log) deps_.log(std::string("Could not count local collections: ") + e.what());
		}
	}
	scheduleRefresh();
	registerNow();
	announce();
	return answer;
}

json AccountService::restore(const ClientInfo &info) {
	return worker_->call([this, info] {
		// Stored before registerNow, which sends it, and kept for the re-registration at sign-out.
		info_ = info;
		if (!enabled_) return json{{"user", nullptr}, {"restored", "off"}, {"persistFailed", false}};
		bool persist_failed = false;
		RestoreResult result = restoreSession(*auth_, &persist_failed);
		// The result's enum value indexes these names.
		static const char *names[] = {"signedOut", "adopted", "refreshed", "rejected", "failed"};
		if (auth_->session) scheduleRefresh();
		registerNow();
		announce();
		return json{{"user", user()}, {"restored", names[static_cast<int>(result)]}, {"persistFailed", persist_failed}};
	});
}

AccountAnswer AccountService::signIn(const std::string &email, const std::string &password) {
	return worker_->call([&] { return afterAdopt(signInWithEmail(*auth_, email, password), true); });
}

AccountAnswer AccountService::signUp(const std::string &email, const std::string &password, const std::string &name) {
	return worker_->call([&] { return afterAdopt(signUpWithEmail(*auth_, email, password, name), true); });
}

OAuthStart AccountService::oauthStart(const std::string &provider) {
	return worker_->call([&] { return startOAuth(*auth_, provider); });
}

AccountAnswer AccountService::oauthComplete(const std::string &code) {
	return worker_->call([&] { return afterAdopt(completeOAuth(*auth_, code), true); });
}

std::optional<SignOutReport> AccountService::signOut() {
	// Only the first of overlapping sign-outs proceeds; later ones get no report, which the
	// command reports as ignored.
	if (signing_out_.exchange(true)) return std::nullopt;
	auto report = worker_->call([this] {
		// Stopping the timer first keeps a refresh from firing during sign-out.
		refresh_timer_->cancel();
		SignOutReport r = cloud::signOut(*auth_, [this] {
			// Passed to cloud::signOut, which decides when it runs; it does nothing when cloud is
			// disabled or no id was ever resolved.
			if (!enabled_ || installation_id_.empty()) return;
			std::string error = markInstallationGuest(auth_->client, installation_id_, info_);
			if (!error.empty() && deps_.log) deps_.log("Installation registration failed: " + error);
		});
		announce();
		return r;
	});
	// Cleared after the worker call returns, so the next sign-out can run.
	signing_out_ = false;
	return report;
}

} // namespace zephra::cloud
