#include "pipeline/script_engine.hpp"

#include "http/http_engine.hpp"
#include "pipeline/text_util.hpp"

#include <jsapi.h>
#include <jsfriendapi.h>
#include <js/Array.h>
#include <js/BuildId.h>
#include <js/CallAndConstruct.h>
#include <js/CharacterEncoding.h>
#include <js/CompilationAndEvaluation.h>
#include <js/Context.h>
#include <js/ContextOptions.h>
#include <js/Conversions.h>
#include <js/Exception.h>
#include <js/GlobalObject.h>
#include <js/Initialization.h>
#include <js/Interrupt.h>
#include <js/JSON.h>
#include <js/PropertyAndElement.h>
#include <js/RealmOptions.h>
#include <js/SourceText.h>
#include <js/Stack.h>
#include <js/String.h>
#include <js/experimental/JSStencil.h>
#include <js/Transcoding.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <thread>
#include <cstdlib>
#include <memory>
#include <set>
#include <vector>

namespace zephra::pipeline {

using nlohmann::json;

namespace {

const char SANDBOX_SOURCE[] =
#include "pipeline/script_sandbox.js.inc"
    ;

// The libraries a script may `require`, bundled from npm at build time (script_libs/).
struct LibrarySource {
	const char *name;
	const char *version;
	const char *source;
};
const LibrarySource LIBRARIES[] = {
#include "script_libs.inc"
};
constexpr size_t LIBRARY_COUNT = sizeof(LIBRARIES) / sizeof(LIBRARIES[0]);

// A global script compiled once per process and kept as the engine's own encoded form, so
// that later runs (each with a fresh context) decode it instead of parsing it again.
struct CompiledScript {
	std::mutex mutex;
	bool tried = false;
	std::vector<uint8_t> encoded; // empty when encoding failed: compile each time
};

CompiledScript &sandboxCache() {
	static auto *cache = new CompiledScript();
	return *cache;
}

CompiledScript &libraryCache(size_t index) {
	static auto *caches = new CompiledScript[LIBRARY_COUNT];
	return caches[index];
}

// The stencil of a cached script, from the process-wide encoded form (or compiled and encoded
// when there is none yet).
RefPtr<JS::Stencil> cachedStencil(JSContext *cx, CompiledScript &cache, const JS::CompileOptions &options,
                                  const char *source, size_t length) {
	RefPtr<JS::Stencil> stencil;
	std::lock_guard lock(cache.mutex);
	if (!cache.encoded.empty()) {
		JS::DecodeOptions decode(options);
		JS::TranscodeRange range(cache.encoded.data(), cache.encoded.size());
		JS::Stencil *decoded = nullptr;
		if (JS::DecodeStencil(cx, decode, range, &decoded) == JS::TranscodeResult::Ok && decoded) {
			stencil = already_AddRefed<JS::Stencil>(decoded); // already counted for us
		}
	}
	if (!stencil) {
		JS::SourceText<mozilla::Utf8Unit> text;
		if (!text.init(cx, source, length, JS::SourceOwnership::Borrowed)) {
			return nullptr;
		}
		stencil = JS::CompileGlobalScriptToStencil(cx, options, text);
		if (!stencil) {
			return nullptr;
		}
		if (!cache.tried) {
			cache.tried = true;
			JS::TranscodeBuffer buffer;
			if (JS::EncodeStencil(cx, stencil, buffer) == JS::TranscodeResult::Ok) {
				cache.encoded.assign(buffer.begin(), buffer.end());
			} else {
				JS_ClearPendingException(cx);
			}
		}
	}
	return stencil;
}

// Runs a cached global script in the current realm; `rval` gets its completion value. With
// `kept`, the stencil is taken from (or left in) that slot, so a thread that keeps its context
// decodes each script once rather than once per run.
bool runCachedScript(JSContext *cx, CompiledScript &cache, RefPtr<JS::Stencil> *kept, const char *filename,
                     const char *source, size_t length, JS::MutableHandleValue rval) {
	JS::CompileOptions options(cx);
	options.setFileAndLine(filename, 1);
	// Every function compiled up front: a lazily compiled one would be parsed again in each
	// run's fresh global the first time it is called.
	options.setForceFullParse();
	RefPtr<JS::Stencil> stencil = kept ? *kept : nullptr;
	if (!stencil) {
		stencil = cachedStencil(cx, cache, options, source, length);
		if (!stencil) {
			return false;
		}
		if (kept) {
			*kept = stencil;
		}
	}
	JS::InstantiateOptions instantiate(options);
	JS::RootedScript script(cx, JS::InstantiateGlobalStencil(cx, instantiate, stencil));
	if (!script) {
		return false;
	}
	return JS_ExecuteScript(cx, script, rval);
}

// What the natives of one run need; each run has its own thread.
struct RunHost {
	const ScriptContext *context = nullptr;
	std::chrono::steady_clock::time_point started;
	std::chrono::steady_clock::time_point deadline;
	RunControl *control = nullptr;
};
thread_local RunHost *current_run = nullptr;

} // namespace

struct ContextDeleter {
	void operator()(JSContext *cx) const;
};
using ContextPtr = std::unique_ptr<JSContext, ContextDeleter>;

// The context is declared first so that it goes last: the stencils are released before it.
struct KeptEngine {
	ContextPtr cx;
	// A global that never runs anything: every run's own global gets a new compartment in its
	// zone, so the engine's compiled property-access stubs (kept per zone) serve every run
	// instead of being generated again, page by page, for each new zone. Compartments still
	// keep each run's objects apart.
	std::unique_ptr<JS::PersistentRootedObject> zone_anchor;
	RefPtr<JS::Stencil> sandbox;
	RefPtr<JS::Stencil> libraries[LIBRARY_COUNT];
	uint32_t heap_limit = 0;
};

namespace {

// The kept engine of the run on this thread, if it has one (for `require`).
thread_local KeptEngine *current_kept = nullptr;

// The worker threads get 8 MiB of stack; the engine may use this much of it before it
// reports "too much recursion", leaving room for its own frames and ours.
constexpr size_t NATIVE_STACK_QUOTA = 6u * 1024 * 1024;

// The engine's young generation; its default is sized for a browser tab.
constexpr uint32_t NURSERY_BYTES = 1u * 1024 * 1024;
// Megabytes allocated since the last collection that start the next one.
constexpr uint32_t GC_THRESHOLD_MB = 4;

JSClass GLOBAL_CLASS = {"global", JSCLASS_GLOBAL_FLAGS, &JS::DefaultGlobalClassOps, nullptr, nullptr, nullptr};

// Process-wide engine state. Never destroyed: detached worker threads may still be finishing
// when static destructors run, so nothing they touch may go away before the process does.
struct EngineState {
	std::mutex mutex;
	std::condition_variable idle;
	bool initialised = false;
	std::string init_error; // set when the engine could not start at all
	bool shutting_down = false;
	size_t live_contexts = 0; // every context, kept ones included
	size_t busy_runs = 0;
	std::set<RunControl *> attached;
	std::function<void()> exit_hook;
	// The engine's own library code, parsed once and decoded by every later context.
	std::vector<uint8_t> self_hosted;
	bool self_hosted_ready = false;
};

EngineState &engine() {
	static EngineState *state = new EngineState();
	return *state;
}

bool buildId(JS::BuildIdCharVector *id) {
	static const char ID[] = "zephra-mozjs-102";
	return id->append(ID, sizeof(ID) - 1);
}

bool keepSelfHosted(JSContext *, JS::SelfHostedCache cache) {
	auto &e = engine();
	std::lock_guard lock(e.mutex);
	if (!e.self_hosted_ready) {
		e.self_hosted.assign(cache.begin(), cache.end());
		e.self_hosted_ready = true;
	}
	return true;
}

// At exit the engine must be shut down once no context is left, or its own static
// destructors trip over its helper threads.
void shutDownEngine() {
	auto &e = engine();
	std::unique_lock lock(e.mutex);
	e.shutting_down = true;
	for (auto *control : e.attached) {
		control->stop(StopReason::ShuttingDown);
	}
	auto hook = e.exit_hook;
	lock.unlock();
	if (hook) {
		hook();
	}
	lock.lock();
	bool idle = e.idle.wait_for(lock, std::chrono::seconds(3), [&] { return e.live_contexts == 0; });
	lock.unlock();
	if (idle) {
		JS_ShutDown();
	}
}

void initialiseOnce() {
	auto &e = engine();
	JS::SetProcessBuildIdOp(buildId);
	if (const char *failure = JS_InitWithFailureDiagnostic()) {
		e.init_error = failure;
		return;
	}
	e.initialised = true;
	std::atexit(shutDownEngine);
}

// Counts a context in, unless the process is on its way out.
bool enterEngine(std::string &error) {
	static std::once_flag once;
	std::call_once(once, initialiseOnce);
	auto &e = engine();
	std::lock_guard lock(e.mutex);
	if (!e.initialised) {
		error = e.init_error.empty() ? std::string(SCRIPT_WORKER_FAILED) : e.init_error;
		return false;
	}
	if (e.shutting_down) {
		error = std::string(SCRIPT_WORKER_FAILED);
		return false;
	}
	++e.live_contexts;
	return true;
}

void leaveEngine() {
	auto &e = engine();
	std::lock_guard lock(e.mutex);
	--e.live_contexts;
	e.idle.notify_all();
}

bool interruptCallback(JSContext *cx) {
	auto *control = static_cast<RunControl *>(JS_GetContextPrivate(cx));
	if (control == nullptr || control->reason() == StopReason::None) {
		return true;
	}
	// A stopped run must not go on with the promise jobs still queued.
	js::StopDrainingJobQueue(cx);
	return false;
}

bool nativeNewId(JSContext *cx, unsigned argc, JS::Value *vp) {
	JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
	std::string id = data::newUuid();
	JSString *s = JS_NewStringCopyN(cx, id.data(), id.size());
	if (!s) {
		return false;
	}
	args.rval().setString(s);
	return true;
}

bool nativeNow(JSContext *, unsigned argc, JS::Value *vp) {
	JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
	double ms = 0;
	if (current_run) {
		ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - current_run->started).count();
	}
	args.rval().setDouble(ms);
	return true;
}

// `n` random bytes from the system's generator, one character per byte.
bool nativeRandomBytes(JSContext *cx, unsigned argc, JS::Value *vp) {
	JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
	double wanted = 0;
	if (!JS::ToNumber(cx, args.get(0), &wanted)) {
		return false;
	}
	size_t n = wanted > 0 ? static_cast<size_t>(std::min(wanted, 65536.0)) : 0;
	std::string bytes(n, '\0');
	if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), static_cast<int>(n)) != 1) {
		JS_ReportErrorASCII(cx, "No random source available");
		return false;
	}
	JSString *s = JS_NewStringCopyN(cx, bytes.data(), bytes.size());
	if (!s) {
		return false;
	}
	args.rval().setString(s);
	return true;
}

bool nativeLoadLibrary(JSContext *cx, unsigned argc, JS::Value *vp) {
	JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
	JS::RootedString name_string(cx, JS::ToString(cx, args.get(0)));
	if (!name_string) {
		return false;
	}
	JS::UniqueChars name = JS_EncodeStringToUTF8(cx, name_string);
	if (!name) {
		return false;
	}
	for (size_t i = 0; i < LIBRARY_COUNT; ++i) {
		if (std::strcmp(LIBRARIES[i].name, name.get()) == 0) {
			std::string file = std::string("lib:") + LIBRARIES[i].name;
			JS::RootedValue factory(cx);
			RefPtr<JS::Stencil> *kept = current_kept ? &current_kept->libraries[i] : nullptr;
			if (!runCachedScript(cx, libraryCache(i), kept, file.c_str(), LIBRARIES[i].source,
			                     std::strlen(LIBRARIES[i].source), &factory)) {
				return false;
			}
			args.rval().set(factory);
			return true;
		}
	}
	JS_ReportErrorUTF8(cx, "Cannot find module '%s'", name.get());
	return false;
}

std::optional<std::string> decodeBase64(std::string_view text);
JSString *newUtf8String(JSContext *cx, std::string_view text);

// One exchange for `pm.sendRequest`, on this thread, bounded by what is left of the run's
// time. Answers {response: {..., body}} or {error}.
bool nativeHttpSend(JSContext *cx, unsigned argc, JS::Value *vp) {
	JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
	JS::RootedString described_string(cx, JS::ToString(cx, args.get(0)));
	if (!described_string) {
		return false;
	}
	JS::UniqueChars described_chars = JS_EncodeStringToUTF8(cx, described_string);
	if (!described_chars || !current_run) {
		return false;
	}
	json described = json::parse(described_chars.get(), nullptr, false);
	http::HttpRequestPayload payload;
	if (described.is_object()) {
		payload.method = described.value("method", "GET");
		payload.url = described.value("url", "");
		payload.body_mode = described.value("bodyMode", "none");
		if (payload.body_mode == "raw") {
			payload.raw_body = described.value("raw", "");
		}
		for (const char *list : {"headers", "urlencoded"}) {
			if (auto it = described.find(list); it != described.end() && it->is_array()) {
				for (const auto &pair : *it) {
					if (pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[1].is_string()) {
						(std::strcmp(list, "headers") == 0 ? payload.headers : payload.urlencoded)
						    .emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
					}
				}
			}
		}
	}
	payload.verify_tls = current_run->context->verifyTls;
	payload.follow_redirects = current_run->context->followRedirects;
	payload.no_proxy = current_run->context->noProxy;
	payload.network = current_run->context->network;
	auto left = std::chrono::duration_cast<std::chrono::milliseconds>(current_run->deadline - std::chrono::steady_clock::now());
	payload.timeout_ms = static_cast<uint64_t>(std::max<int64_t>(1, left.count()));

	http::HttpResult outcome;
	{
		http::HttpEngine engine(http::defaultSpillDirectory(), http::IoThread::Caller);
		engine.execute(payload, data::newUuid(), [&outcome](http::HttpResult r) { outcome = std::move(r); });
		engine.runUntilIdle();
	}
	json answer;
	std::string body;
	if (!outcome.response) {
		answer = {{"error", outcome.error.empty() ? std::string("Request failed") : outcome.error}};
	} else {
		const auto &r = *outcome.response;
		json headers = json::array();
		for (const auto &[name, value] : r.headers) {
			headers.push_back(json::array({name, value}));
		}
		answer = {{"response",
		           {{"code", r.status},
		            {"status", r.status_text},
		            // The whole exchange, as for the main response; the head time only if unmeasured.
		            {"responseTime", r.total_ms > 0 ? r.total_ms : r.latency_ms},
		            {"responseSize", r.body_bytes},
		            {"headers", std::move(headers)}}}};
		if (r.body_encoding == "base64") {
			body = decodeBase64(r.body).value_or(std::string());
		} else {
			body = r.body;
		}
	}
	std::string answer_text = answer.dump();
	JS::RootedString answer_string(cx, newUtf8String(cx, answer_text));
	JS::RootedValue parsed(cx);
	if (!answer_string || !JS_ParseJSON(cx, answer_string, &parsed) || !parsed.isObject()) {
		return false;
	}
	if (outcome.response) {
		JS::RootedObject root(cx, &parsed.toObject());
		JS::RootedValue response(cx);
		if (!JS_GetProperty(cx, root, "response", &response) || !response.isObject()) {
			return false;
		}
		JS::RootedObject response_object(cx, &response.toObject());
		bool binary = outcome.response->body_encoding == "base64";
		JS::RootedString body_string(cx, binary ? JS_NewStringCopyN(cx, body.data(), body.size()) : newUtf8String(cx, body));
		if (!body_string) {
			return false;
		}
		JS::RootedValue body_value(cx, JS::StringValue(body_string));
		if (!JS_SetProperty(cx, response_object, "body", body_value)) {
			return false;
		}
	}
	args.rval().set(parsed);
	return true;
}

// Keeps the watchdog's view of the context in step with its lifetime.
struct Attachment {
	RunControl &control;
	Attachment(RunControl &c, JSContext *cx) : control(c) {
		control.attach(cx);
	}
	~Attachment() {
		control.detach();
	}
	Attachment(const Attachment &) = delete;
	Attachment &operator=(const Attachment &) = delete;
};

std::optional<std::string> toUtf8(JSContext *cx, JS::HandleString str) {
	JSLinearString *linear = JS_EnsureLinearString(cx, str);
	if (!linear) {
		return std::nullopt;
	}
	std::string out(JS::GetDeflatedUTF8StringLength(linear), '\0');
	JS::DeflateStringToUTF8Buffer(linear, mozilla::Span<char>(out.data(), out.size()));
	return out;
}

std::optional<std::string> valueToUtf8(JSContext *cx, JS::HandleValue value) {
	JS::RootedString str(cx, JS::ToString(cx, value));
	if (!str) {
		return std::nullopt;
	}
	return toUtf8(cx, str);
}

JSString *newUtf8String(JSContext *cx, std::string_view text) {
	return JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(text.data(), text.size()));
}

// Takes the pending exception (if any) as text: what the engine reports when it fails in
// its own code rather than in the script.
std::string pendingExceptionText(JSContext *cx) {
	if (!JS_IsExceptionPending(cx)) {
		return std::string(SCRIPT_WORKER_FAILED);
	}
	JS::RootedValue exception(cx);
	if (!JS_GetPendingException(cx, &exception)) {
		JS_ClearPendingException(cx);
		return std::string(SCRIPT_WORKER_FAILED);
	}
	JS_ClearPendingException(cx);
	if (exception.isObject()) {
		JS::RootedObject obj(cx, &exception.toObject());
		if (JSErrorReport *report = JS_ErrorFromException(cx, obj); report && report->message()) {
			return report->message().c_str();
		}
	}
	auto text = valueToUtf8(cx, exception);
	JS_ClearPendingException(cx);
	return text.value_or(std::string(SCRIPT_WORKER_FAILED));
}

// Decodes a Base64 body to bytes; nullopt when it is not Base64.
std::optional<std::string> decodeBase64(std::string_view text) {
	if (text.size() % 4 != 0) {
		return std::nullopt;
	}
	std::string out(text.size() / 4 * 3, '\0');
	size_t written = 0;
	// EVP_DecodeBlock takes int lengths: decode in slices of whole 4-character groups.
	constexpr size_t SLICE = 4u * 1024 * 1024;
	for (size_t at = 0; at < text.size(); at += SLICE) {
		size_t len = std::min(SLICE, text.size() - at);
		int n = EVP_DecodeBlock(reinterpret_cast<unsigned char *>(out.data() + written),
		                        reinterpret_cast<const unsigned char *>(text.data() + at), static_cast<int>(len));
		if (n < 0) {
			return std::nullopt;
		}
		written += static_cast<size_t>(n);
	}
	// EVP_DecodeBlock counts the bytes that padding stands for.
	size_t padding = 0;
	if (!text.empty() && text.back() == '=') {
		padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
	}
	out.resize(written - padding);
	return out;
}

// The whole exchange when the engine measured it (body included), else the time to the head.
template <typename Record>
std::int64_t exchangeMs(const Record &r) {
	if constexpr (requires { r.totalMs; }) {
		if constexpr (requires { r.totalMs.has_value(); }) {
			if (r.totalMs) {
				return static_cast<std::int64_t>(*r.totalMs);
			}
		} else if (r.totalMs > 0) {
			return static_cast<std::int64_t>(r.totalMs);
		}
	}
	return r.latencyMs;
}

json rowsJson(const std::vector<data::VariableRow> &rows) {
	json out = json::array();
	for (const auto &row : rows) {
		out.push_back({{"id", row.id}, {"key", row.key}, {"value", row.value}, {"secret", row.secret}, {"enabled", row.enabled}});
	}
	return out;
}

json inputJson(const ScriptContext &context) {
	json response = nullptr;
	if (context.response) {
		const auto &r = *context.response;
		json headers = json::array();
		for (const auto &[name, value] : r.headers) {
			headers.push_back(json::array({name, value}));
		}
		response = {{"code", r.status},
		            {"status", r.statusText},
		            {"responseTime", exchangeMs(r)},
		            {"responseSize", r.bodyBytes},
		            {"headers", std::move(headers)}};
	}
	json out {{"variables", rowsJson(context.variables)},
	          {"response", std::move(response)},
	          {"collectionVariables", rowsJson(context.collectionVariables)},
	          {"globals", rowsJson(context.globals)},
	          {"localVariables", rowsJson(context.localVariables)},
	          {"iterationData", context.iterationData.is_object() ? context.iterationData : json::object()},
	          {"iteration", context.iteration},
	          {"iterationCount", context.iterationCount},
	          {"requestName", context.requestName},
	          {"requestId", context.requestId},
	          {"cookies", context.cookies.is_array() ? context.cookies : json::array()},
	          {"request", nullptr}};
	if (context.request) {
		out["request"] = *context.request;
	}
	return out;
}

bool getProperty(JSContext *cx, JS::HandleObject obj, const char *name, JS::MutableHandleValue out) {
	return JS_GetProperty(cx, obj, name, out);
}

std::optional<std::string> stringProperty(JSContext *cx, JS::HandleObject obj, const char *name) {
	JS::RootedValue v(cx);
	if (!getProperty(cx, obj, name, &v)) {
		return std::nullopt;
	}
	if (v.isUndefined() || v.isNull()) {
		return std::string();
	}
	return valueToUtf8(cx, v);
}

std::optional<bool> boolProperty(JSContext *cx, JS::HandleObject obj, const char *name) {
	JS::RootedValue v(cx);
	if (!getProperty(cx, obj, name, &v)) {
		return std::nullopt;
	}
	return JS::ToBoolean(v);
}

// Reads a list the sandbox built (no prototype, one object per element).
template <typename Fn>
bool forEachElement(JSContext *cx, JS::HandleObject state, const char *name, Fn fn) {
	JS::RootedValue list(cx);
	if (!getProperty(cx, state, name, &list) || !list.isObject()) {
		return false;
	}
	JS::RootedObject array(cx, &list.toObject());
	uint32_t length = 0;
	if (!JS::GetArrayLength(cx, array, &length)) {
		return false;
	}
	for (uint32_t i = 0; i < length; ++i) {
		JS::RootedValue element(cx);
		if (!JS_GetElement(cx, array, i, &element) || !element.isObject()) {
			return false;
		}
		JS::RootedObject item(cx, &element.toObject());
		if (!fn(item)) {
			return false;
		}
	}
	return true;
}

bool readResult(JSContext *cx, JS::HandleObject state, ScriptResult &out) {
	bool vars_ok = forEachElement(cx, state, "vars", [&](JS::HandleObject item) {
		data::VariableRow row;
		auto id = stringProperty(cx, item, "id");
		auto key = stringProperty(cx, item, "key");
		auto value = stringProperty(cx, item, "value");
		auto secret = boolProperty(cx, item, "secret");
		auto enabled = boolProperty(cx, item, "enabled");
		if (!id || !key || !value || !secret || !enabled) {
			return false;
		}
		out.variables.push_back({std::move(*id), std::move(*key), std::move(*value), *enabled, *secret});
		return true;
	});
	bool tests_ok = vars_ok && forEachElement(cx, state, "tests", [&](JS::HandleObject item) {
		TestResult test;
		auto name = stringProperty(cx, item, "name");
		auto passed = boolProperty(cx, item, "passed");
		if (!name || !passed) {
			return false;
		}
		test.name = std::move(*name);
		test.passed = *passed;
		if (!test.passed) {
			auto error = stringProperty(cx, item, "error");
			if (!error) {
				return false;
			}
			test.error = std::move(*error);
		}
		out.tests.push_back(std::move(test));
		return true;
	});
	if (!tests_ok) {
		return false;
	}
	auto failed = boolProperty(cx, state, "failed");
	if (!failed) {
		return false;
	}
	if (*failed) {
		auto error = stringProperty(cx, state, "error");
		if (!error) {
			return false;
		}
		out.error = std::move(*error);
	}
	return true;
}

// The outputs beyond variables and tests, as the sandbox's `extras()` lists them.
void readExtras(const json &extras, ScriptResult &out) {
	if (!extras.is_object()) {
		return;
	}
	if (auto it = extras.find("console"); it != extras.end() && it->is_array()) {
		for (const auto &line : *it) {
			out.console.push_back(line.get<ConsoleLine>());
		}
	}
	if (auto it = extras.find("skipped"); it != extras.end() && it->is_array()) {
		for (size_t i = 0; i < it->size() && i < out.tests.size(); ++i) {
			out.tests[i].skipped = (*it)[i].is_boolean() && (*it)[i].get<bool>();
		}
	}
	auto rows = [&](const char *name, std::optional<std::vector<data::VariableRow>> &target) {
		if (auto it = extras.find(name); it != extras.end() && it->is_array()) {
			target = it->get<std::vector<data::VariableRow>>();
		}
	};
	rows("collectionVariables", out.collectionVariables);
	rows("globals", out.globals);
	rows("localVariables", out.localVariables);
	if (auto it = extras.find("request"); it != extras.end() && it->is_object()) {
		out.request = it->get<ScriptRequest>();
	}
	if (auto it = extras.find("nextRequest"); it != extras.end()) {
		out.nextRequest = it->is_string() ? std::optional<std::string>(it->get<std::string>()) : std::nullopt;
	}
	out.skipRequest = extras.value("skipRequest", false);
}

// Runs queued promise jobs, then the earliest timer, and again, until nothing is left, the
// script failed or the run was stopped. False only when the engine itself failed or stopped.
bool drainEventLoop(JSContext *cx, JS::HandleObject sandbox, JS::HandleObject state, RunControl &control) {
	constexpr auto SLICE = std::chrono::milliseconds(5);
	for (;;) {
		js::RunJobs(cx);
		if (control.reason() != StopReason::None) {
			return false;
		}
		auto failed = boolProperty(cx, state, "failed");
		if (!failed) {
			return false;
		}
		if (*failed) {
			return true;
		}
		JS::RootedValue delay(cx);
		if (!JS_CallFunctionName(cx, sandbox, "nextTimer", JS::HandleValueArray::empty(), &delay) || !delay.isNumber()) {
			return false;
		}
		double wait_ms = delay.toNumber();
		if (wait_ms < 0) {
			return true;
		}
		// Sleeps in slices so that a stop from the watchdog is seen soon.
		auto due = std::chrono::steady_clock::now() + std::chrono::microseconds(static_cast<int64_t>(wait_ms * 1000));
		while (std::chrono::steady_clock::now() < due) {
			if (control.reason() != StopReason::None) {
				return false;
			}
			std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(SLICE, due - std::chrono::steady_clock::now()));
		}
		JS::RootedValue ignored(cx);
		if (!JS_CallFunctionName(cx, sandbox, "fireTimer", JS::HandleValueArray::empty(), &ignored)) {
			return false;
		}
	}
}

ScriptResult failedRun(const ScriptContext &context, std::string message) {
	return unchangedResult(context.variables, std::move(message));
}

// What to answer when the engine returned false: a stop from outside, or an engine failure.
ScriptResult stoppedRun(JSContext *cx, const ScriptContext &context, RunControl &control) {
	switch (control.reason()) {
	case StopReason::OutOfMemory:
		JS_ClearPendingException(cx);
		return failedRun(context, std::string(SCRIPT_OUT_OF_MEMORY));
	case StopReason::TimedOut: // the runner has answered already; the text is for the record
		JS_ClearPendingException(cx);
		return failedRun(context, "stopped at the time limit");
	case StopReason::ShuttingDown:
	case StopReason::WatchdogFailed:
		JS_ClearPendingException(cx);
		return failedRun(context, std::string(SCRIPT_WORKER_FAILED));
	case StopReason::None:
		break;
	}
	return failedRun(context, pendingExceptionText(cx));
}

ScriptResult runInContext(JSContext *cx, const std::string &code, const ScriptContext &context, RunControl &control,
                          JSObject *zone_anchor) {
	JS::RealmOptions options;
	if (zone_anchor) {
		options.creationOptions().setNewCompartmentInExistingZone(zone_anchor);
	}
	JS::RootedObject global(cx, JS_NewGlobalObject(cx, &GLOBAL_CLASS, nullptr, JS::FireOnNewGlobalHook, options));
	if (!global) {
		return stoppedRun(cx, context, control);
	}
	JSAutoRealm realm(cx, global);
	if (!JS::InitRealmStandardClasses(cx)) {
		return stoppedRun(cx, context, control);
	}
	// With WebAssembly off the name should already be missing; make sure of it.
	if (!JS_DeleteProperty(cx, global, "WebAssembly")) {
		return stoppedRun(cx, context, control);
	}

	// The sandbox builder and its arguments.
	JS::RootedValue builder(cx);
	RefPtr<JS::Stencil> *kept_sandbox = current_kept ? &current_kept->sandbox : nullptr;
	if (!runCachedScript(cx, sandboxCache(), kept_sandbox, "zephra-sandbox", SANDBOX_SOURCE, sizeof(SANDBOX_SOURCE) - 1,
	                     &builder)) {
		return stoppedRun(cx, context, control);
	}

	std::string input_text = inputJson(context).dump();
	JS::RootedString input_string(cx, newUtf8String(cx, input_text));
	JS::RootedValue input(cx);
	if (!input_string || !JS_ParseJSON(cx, input_string, &input)) {
		return stoppedRun(cx, context, control);
	}

	JS::RootedValue body_text(cx, JS_GetEmptyStringValue(cx));
	JS::RootedValue body_error(cx, JS::NullValue());
	if (context.response) {
		const auto &r = *context.response;
		JSString *s = nullptr;
		if (r.bodyEncoding == "base64") {
			// One character per decoded byte, as the scripting surface promises.
			if (auto bytes = decodeBase64(r.body)) {
				s = JS_NewStringCopyN(cx, bytes->data(), bytes->size());
			} else {
				s = JS_NewStringCopyZ(cx, "The response body is not valid Base64");
				if (s) {
					body_error.setString(s);
					s = JS_GetEmptyString(cx);
				}
			}
		} else {
			s = newUtf8String(cx, r.body);
		}
		if (!s) {
			return stoppedRun(cx, context, control);
		}
		body_text.setString(s);
	}

	JS::RootedObject host(cx, JS_NewPlainObject(cx));
	if (!host || !JS_DefineFunction(cx, host, "newId", nativeNewId, 0, 0) ||
	    !JS_DefineFunction(cx, host, "loadLibrary", nativeLoadLibrary, 1, 0) ||
	    !JS_DefineFunction(cx, host, "httpSend", nativeHttpSend, 1, 0) || !JS_DefineFunction(cx, host, "now", nativeNow, 0, 0) ||
	    !JS_DefineFunction(cx, host, "randomBytes", nativeRandomBytes, 1, 0)) {
		return stoppedRun(cx, context, control);
	}
	JS::RootedValueArray<4> builder_args(cx);
	builder_args[0].set(input);
	builder_args[1].set(body_text);
	builder_args[2].set(body_error);
	builder_args[3].setObject(*host);
	JS::RootedValue sandbox_value(cx);
	if (!JS_CallFunctionValue(cx, nullptr, builder, builder_args, &sandbox_value) || !sandbox_value.isObject()) {
		return stoppedRun(cx, context, control);
	}
	JS::RootedObject sandbox(cx, &sandbox_value.toObject());
	JS::RootedValue state_value(cx);
	if (!JS_GetProperty(cx, sandbox, "state", &state_value) || !state_value.isObject()) {
		return stoppedRun(cx, context, control);
	}
	JS::RootedObject state(cx, &state_value.toObject());

	// The user's text becomes the body of a strict function of `pm`. The engine is given
	// UTF-16: its UTF-8 function compiler reads non-ASCII text byte by byte.
	std::u16string body = u"\"use strict\";\n" + utf8ToUtf16Lossy(code);
	JS::CompileOptions script_options(cx);
	script_options.setFileAndLine("script", 0);
	JS::SourceText<char16_t> script_source;
	if (!script_source.init(cx, body.data(), body.size(), JS::SourceOwnership::Borrowed)) {
		return stoppedRun(cx, context, control);
	}
	JS::RootedObjectVector env_chain(cx);
	const char *arg_names[] = {"pm"};
	JS::RootedFunction fn(cx, JS::CompileFunction(cx, env_chain, script_options, "script", 1, arg_names, script_source));
	if (!fn) {
		if (control.reason() != StopReason::None || !JS_IsExceptionPending(cx)) {
			return stoppedRun(cx, context, control);
		}
		JS::RootedValue exception(cx);
		if (!JS_GetPendingException(cx, &exception)) {
			return stoppedRun(cx, context, control);
		}
		JS_ClearPendingException(cx);
		JS::RootedValueArray<1> fail_args(cx);
		fail_args[0].set(exception);
		JS::RootedValue ignored(cx);
		if (!JS_CallFunctionName(cx, sandbox, "fail", fail_args, &ignored)) {
			return stoppedRun(cx, context, control);
		}
	} else {
		JS::RootedValueArray<1> run_args(cx);
		run_args[0].setObject(*JS_GetFunctionObject(fn));
		JS::RootedValue ignored(cx);
		if (!JS_CallFunctionName(cx, sandbox, "run", run_args, &ignored)) {
			return stoppedRun(cx, context, control);
		}
	}

	// Promise jobs and timers run after the script, within the same limit, until none is left;
	// an uncaught throw ends the run at once.
	if (!drainEventLoop(cx, sandbox, state, control)) {
		return stoppedRun(cx, context, control);
	}

	JS::RootedValue extras(cx);
	if (!JS_CallFunctionName(cx, sandbox, "extras", JS::HandleValueArray::empty(), &extras) || !extras.isString()) {
		return stoppedRun(cx, context, control);
	}
	JS::RootedString extras_string(cx, extras.toString());
	auto extras_text = toUtf8(cx, extras_string);
	if (!extras_text) {
		return stoppedRun(cx, context, control);
	}

	ScriptResult result;
	if (!readResult(cx, state, result)) {
		return stoppedRun(cx, context, control);
	}
	readExtras(json::parse(*extras_text, nullptr, false), result);
	return result;
}

} // namespace

// Lock order everywhere: the engine's mutex before a run's.
void RunControl::attach(JSContext *cx) {
	auto &e = engine();
	std::lock_guard engine_lock(e.mutex);
	std::lock_guard lock(mutex_);
	cx_ = cx;
	e.attached.insert(this);
	if (e.shutting_down && reason_ == StopReason::None) {
		reason_ = StopReason::ShuttingDown;
	}
	if (reason_ != StopReason::None) {
		JS_RequestInterruptCallback(cx_);
	}
}

void RunControl::detach() {
	auto &e = engine();
	std::lock_guard engine_lock(e.mutex);
	std::lock_guard lock(mutex_);
	cx_ = nullptr;
	e.attached.erase(this);
}

StopReason RunControl::reason() const {
	std::lock_guard lock(mutex_);
	return reason_;
}

void RunControl::stop(StopReason why) {
	std::lock_guard lock(mutex_);
	if (reason_ == StopReason::None) {
		reason_ = why;
	}
	if (cx_) {
		JS_RequestInterruptCallback(cx_);
	}
}

void RunControl::poke() {
	std::lock_guard lock(mutex_);
	if (cx_ && reason_ != StopReason::None) {
		JS_RequestInterruptCallback(cx_);
	}
}

namespace {

// Counts a run in for `liveEngineContexts` while it lasts.
struct BusyRun {
	BusyRun() {
		auto &e = engine();
		std::lock_guard lock(e.mutex);
		++e.busy_runs;
	}
	~BusyRun() {
		auto &e = engine();
		std::lock_guard lock(e.mutex);
		--e.busy_runs;
		e.idle.notify_all();
	}
	BusyRun(const BusyRun &) = delete;
	BusyRun &operator=(const BusyRun &) = delete;
};

// A new context with everything every run relies on; null with `error` set when it cannot be.
ContextPtr newContext(uint32_t heap, std::string &error) {
	if (!enterEngine(error)) {
		return nullptr;
	}
	JSContext *raw = JS_NewContext(heap);
	if (!raw) {
		leaveEngine();
		error = std::string(SCRIPT_WORKER_FAILED);
		return nullptr;
	}
	ContextPtr cx(raw); // counted out again by its deleter
	error = std::string(SCRIPT_WORKER_FAILED);
	JS_SetNativeStackQuota(raw, NATIVE_STACK_QUOTA);
	// WebAssembly memory is mapped outside the heap limit and the growth watchdog, and
	// scripts have no use for it: the engine gets none.
	JS::ContextOptionsRef(raw).setWasm(false).setWasmForTrustedPrinciples(false);
	JS_AddInterruptCallback(raw, interruptCallback);
	// A young generation sized for scripts' small objects rather than the browser default
	// keeps a kept context's resident memory small; the heap limit itself is unchanged.
	JS_SetGCParameter(raw, JSGC_MAX_NURSERY_BYTES, NURSERY_BYTES);
	// A kept context collects what earlier runs left after a few megabytes rather than the
	// browser-sized default, so resident memory stays flat and small over thousands of runs;
	// collections stay cheap because little outlives a run. (Giving emptied chunks back at once
	// was tried too: under load the chunk churn slowed allocation-heavy scripts past the time
	// limit before the memory limits could stop them.)
	JS_SetGCParameter(raw, JSGC_ALLOCATION_THRESHOLD, GC_THRESHOLD_MB);
	// Promise reactions go to the engine's own queue, drained after the script.
	if (!js::UseInternalJobQueues(raw)) {
		return nullptr;
	}
	auto &e = engine();
	std::unique_lock lock(e.mutex);
	bool cached = e.self_hosted_ready;
	lock.unlock();
	// Once written, the cache never changes, so reading it without the lock is safe.
	bool ok = cached ? JS::InitSelfHostedCode(raw, JS::SelfHostedCache(e.self_hosted.data(), e.self_hosted.size()))
	                 : JS::InitSelfHostedCode(raw, {}, keepSelfHosted);
	if (!ok) {
		return nullptr;
	}
	error.clear();
	return cx;
}

bool shuttingDown() {
	auto &e = engine();
	std::lock_guard lock(e.mutex);
	return e.shutting_down;
}

// Forgets what a kept engine holds; its context goes last.
void dropKept(KeptEngine &kept) {
	kept.zone_anchor.reset();
	kept.sandbox = nullptr;
	for (auto &library : kept.libraries) {
		library = nullptr;
	}
	kept.cx.reset();
}

} // namespace

void ContextDeleter::operator()(JSContext *cx) const {
	JS_DestroyContext(cx);
	leaveEngine();
}

void KeptEngineDeleter::operator()(KeptEngine *kept) const {
	if (kept) {
		dropKept(*kept);
		delete kept;
	}
}

KeptEnginePtr newKeptEngine() {
	return KeptEnginePtr(new KeptEngine());
}

ScriptResult executeScript(const std::string &code, const ScriptContext &context, const ScriptLimits &limits,
                           RunControl &control, KeptEngine *kept) {
	try {
		BusyRun busy;
		uint32_t heap = static_cast<uint32_t>(std::min<size_t>(limits.gc_heap_bytes, UINT32_MAX));
		if (kept && kept->cx && shuttingDown()) {
			dropKept(*kept);
			return failedRun(context, std::string(SCRIPT_WORKER_FAILED));
		}
		ContextPtr own;
		JSContext *cx = kept ? kept->cx.get() : nullptr;
		if (!cx) {
			std::string error;
			own = newContext(heap, error);
			if (!own) {
				return failedRun(context, std::move(error));
			}
			cx = own.get();
			if (kept) {
				kept->cx = std::move(own);
				kept->heap_limit = heap;
				JS::RealmOptions anchor_options;
				JSObject *anchor = JS_NewGlobalObject(cx, &GLOBAL_CLASS, nullptr, JS::DontFireOnNewGlobalHook, anchor_options);
				if (anchor) {
					kept->zone_anchor = std::make_unique<JS::PersistentRootedObject>(cx, anchor);
				} else {
					JS_ClearPendingException(cx); // runs get a zone each, as without a kept context
				}
			}
		} else if (kept->heap_limit != heap) {
			JS_SetGCParameter(cx, JSGC_MAX_BYTES, heap);
			kept->heap_limit = heap;
		}
		JS_SetContextPrivate(cx, &control);
		ScriptResult result;
		{
			Attachment attachment(control, cx);
			if (control.reason() != StopReason::None) {
				result = stoppedRun(cx, context, control);
			} else {
				RunHost host;
				host.context = &context;
				host.started = std::chrono::steady_clock::now();
				host.deadline = host.started + std::chrono::milliseconds(limits.time_limit_ms);
				host.control = &control;
				current_run = &host;
				current_kept = kept;
				struct ClearHost {
					~ClearHost() {
						current_run = nullptr;
						current_kept = nullptr;
					}
				} clear_host;
				result = runInContext(cx, code, context, control, kept && kept->zone_anchor ? kept->zone_anchor->get() : nullptr);
			}
		}
		// Detached: the watchdog can no longer interrupt this context, so what it decided is final.
		JS_SetContextPrivate(cx, nullptr);
		if (kept) {
			// Only a run that ended cleanly leaves the context as the next run needs it: no
			// queued promise job, no pending exception, no interrupt on its way.
			bool clean = !result.error && control.reason() == StopReason::None && !JS_IsExceptionPending(cx);
			if (clean) {
				JS::ClearKeptObjects(cx);
				JS_MaybeGC(cx);
			} else {
				dropKept(*kept);
			}
		}
		return result;
	} catch (const std::exception &e) {
		if (kept) {
			dropKept(*kept);
		}
		return failedRun(context, e.what());
	} catch (...) {
		if (kept) {
			dropKept(*kept);
		}
		return failedRun(context, std::string(SCRIPT_WORKER_FAILED));
	}
}

size_t liveEngineContexts() {
	auto &e = engine();
	std::lock_guard lock(e.mutex);
	return e.busy_runs;
}

size_t engineContextsAlive() {
	auto &e = engine();
	std::lock_guard lock(e.mutex);
	return e.live_contexts;
}

void setEngineExitHook(std::function<void()> hook) {
	auto &e = engine();
	std::lock_guard lock(e.mutex);
	e.exit_hook = std::move(hook);
}

} // namespace zephra::pipeline
