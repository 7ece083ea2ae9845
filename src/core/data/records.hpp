#pragma once

// The record shapes every module works with, their JSON forms and the small utilities around
// them (identifiers, timestamps, methods, limits, roles).
//
// Three JSON forms exist for the tree records:
//  - memory form: camel-case keys, nested values; used by the UI, the saved UI session and
//    history JSON (`json j = record;`, `j.get<RequestRecord>()`);
//  - row form: snake-case column names with JSON-valued columns as text and flags as 0/1,
//    exactly what the SQLite tables hold (`…ToRow`, `…FromRow`);
//  - cloud form: snake-case columns of the hosted backend with nested JSON values (`…ToCloud`,
//    `…FromRemote`).
// Reading JSON never throws: a field of the wrong type reads as its default.

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zephra::data {

using nlohmann::json;
// Cloud payloads keep their columns in the backend table's order.
using Payload = nlohmann::ordered_json;
using OptString = std::optional<std::string>;

// ---- limits and fixed ids ------------------------------------------------------------------

inline constexpr int MAX_FOLDER_DEPTH = 5;
inline constexpr int HISTORY_LIMIT = 500;
inline constexpr std::int64_t LARGE_BODY_BYTES = 2 * 1024 * 1024;
inline constexpr int TOMBSTONE_RETENTION_DAYS = 30;
inline constexpr std::size_t CLOUD_HISTORY_BODY_CHARS = 64000;
inline constexpr std::int64_t DEFAULT_TIMEOUT_MS = 30000;

inline constexpr std::string_view GLOBALS_ROW_ID = "default";
inline constexpr std::string_view AUTH_BEARER_ROW_ID = "auth-bearer";
inline constexpr std::string_view AUTH_BASIC_ROW_ID = "auth-basic";
inline constexpr std::string_view AUTH_APIKEY_ROW_ID = "auth-apikey";
inline constexpr std::string_view AUTH_OAUTH2_ROW_ID = "auth-oauth2";
inline constexpr std::string_view VAULT_ROW_PREFIX = "vault:";

// ---- identifiers and timestamps ------------------------------------------------------------

// A random version-4 UUID, 36 lower-case characters.
std::string newUuid();

// The current instant as ISO-8601 UTC with milliseconds and `Z`.
std::string nowIso();
// Milliseconds since the Unix epoch, as ISO-8601 UTC with milliseconds and `Z`.
std::string formatIso(std::int64_t epoch_ms);
// Parses the ISO-8601 spellings seen locally and from the backend (date only, `T` or space,
// optional seconds and fraction, `Z`, `±hh`, `±hhmm`, `±hh:mm`; no offset reads as UTC).
// Returns milliseconds since the epoch, or nullopt when the text is not such a timestamp.
std::optional<std::int64_t> parseIso(std::string_view text);
std::int64_t nowEpochMs();

// previous + 1 ms (0 when it does not parse), or now when that is later.
std::string bumpTimestamp(const OptString &previous);
// Newest-timestamp-wins: a missing local copy loses, a missing remote copy loses, equal
// instants keep the local copy; unparseable stamps are compared as text.
bool isRemoteNewer(const OptString &local, const OptString &remote);

// ---- methods -------------------------------------------------------------------------------

inline constexpr std::array<std::string_view, 7> METHODS = {"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS"};
bool isKnownMethod(std::string_view method);
// Upper-cases a method from outside (imports, the backend); anything unknown becomes GET.
std::string normaliseMethod(std::string_view method);

// ---- roles and capabilities ----------------------------------------------------------------

enum class Role { Owner, Admin, Member, Viewer };
std::string_view roleName(Role role);
// Lower-cased; missing or unknown counts as member.
Role parseRole(const OptString &text);
bool canEditTree(Role role);          // edit the tree and save requests
bool canManageWorkspace(Role role);   // rename a shared workspace, members, shared secrets
bool canDeleteWorkspace(Role role);   // delete a shared workspace
// Environments and collection variables: anyone signed out or in a personal workspace.
bool canSaveVariables(Role role, bool signed_in, bool personal_workspace);
bool isViewOnly(bool workspace_is_personal, Role role);

// ---- rows ----------------------------------------------------------------------------------

struct KeyValueRow {
	std::string id;
	std::string key;
	std::string value;
	bool enabled = true;
};

struct VariableRow {
	std::string id;
	std::string key;
	std::string value;
	bool enabled = true;
	bool secret = false;
};

struct FormDataRow {
	std::string id;
	std::string key;
	std::string value;
	bool enabled = true;
	std::string type = "text"; // `text` or `file`
	OptString filePath;
	OptString fileName;
};

// A blank row: new id, empty key and value, enabled.
KeyValueRow newKeyValueRow();

// ---- request parts -------------------------------------------------------------------------

// `type` is inherit, none, bearer, basic, apikey, awsv4, digest or oauth2; fields of other
// types may linger. An older build reads the newer types as unknown (nothing sent) and keeps
// their fields, since every field is optional.
struct AuthConfig {
	std::string type = "none";
	OptString bearerToken;
	OptString basicUsername;
	OptString basicPassword;
	OptString apiKeyName;
	OptString apiKeyValue;
	OptString apiKeyIn; // `header` (default) or `query`
	OptString awsAccessKey;
	OptString awsSecretKey;
	OptString awsSessionToken;
	OptString awsRegion;
	OptString awsService;
	OptString digestUsername;
	OptString digestPassword;
	// A token obtained elsewhere (imported); sent as `{prefix} {token}`, prefix `Bearer` when empty.
	OptString oauth2AccessToken;
	OptString oauth2HeaderPrefix;
	// Getting a token ourselves: `authorization_code` (with PKCE, through the system browser),
	// `client_credentials` or `password`; a refresh token is used whenever one was issued.
	OptString oauth2GrantType;
	OptString oauth2AuthUrl;
	OptString oauth2TokenUrl;
	OptString oauth2ClientId;
	OptString oauth2ClientSecret;
	OptString oauth2Scope;
	OptString oauth2Username;
	OptString oauth2Password;
	OptString oauth2ClientAuth; // `header` (Basic, the default) or `body`
};

struct BodyConfig {
	std::string mode = "none"; // none, raw, form-data, urlencoded, binary, graphql
	OptString raw;
	OptString rawLanguage = std::string("json"); // json, xml, text
	std::optional<std::vector<FormDataRow>> formData;
	std::optional<std::vector<KeyValueRow>> urlencoded;
	// Later modes keep their parts in fields of their own, so that a build that does not know
	// them reads the body as one it does not send instead of misreading it.
	OptString binaryPath;       // binary: the file sent as it is
	OptString graphqlQuery;     // graphql: the query text
	OptString graphqlVariables; // graphql: the variables as JSON text
};

struct RequestSettings {
	bool followRedirects = true;
	std::int64_t timeoutMs = DEFAULT_TIMEOUT_MS;
	bool verifyTls = true;
	// Connect directly, whatever proxy the environment names. Stored only when true, so
	// records that never set it keep their exact form.
	bool noProxy = false;
	// Neither send the workspace's cookies nor keep the ones the response sets. Stored only
	// when true, like `noProxy`.
	bool disableCookies = false;
};

struct RequestScripts {
	std::string preRequest;
	std::string postResponse;
};

// ---- records -------------------------------------------------------------------------------

struct Workspace {
	std::string id;
	std::string name;
	bool isPersonal = false;
	OptString createdBy;
	std::string createdAt;
};

struct Collection {
	std::string id;
	OptString workspaceId; // null = local only
	OptString ownerId;
	std::string name;
	std::string description;
	AuthConfig auth; // type none
	std::vector<VariableRow> variables;
	double sortOrder = 0;
	bool favorite = false;
	OptString createdBy;
	OptString updatedBy;
	std::string createdAt;
	std::string updatedAt;
	OptString deletedAt; // set = tombstone
};

struct Folder {
	std::string id;
	OptString workspaceId;
	OptString ownerId;
	std::string collectionId;
	OptString parentFolderId; // null = top level of the collection
	std::string name;
	std::string description; // kept locally; the cloud tables have no column for it
	double sortOrder = 0;
	OptString createdBy;
	OptString updatedBy;
	std::string createdAt;
	std::string updatedAt;
	OptString deletedAt;
};

struct RequestRecord {
	std::string id;
	OptString workspaceId;
	OptString ownerId;
	std::string collectionId;
	OptString folderId; // null = top level of the collection
	std::string name;
	std::string method = "GET";
	std::string url;
	std::vector<KeyValueRow> headers;
	std::vector<KeyValueRow> queryParams;
	BodyConfig body;
	AuthConfig auth = [] {
		AuthConfig a;
		a.type = "inherit";
		return a;
	}();
	RequestSettings settings;
	RequestScripts scripts;
	double sortOrder = 0;
	OptString createdBy;
	OptString updatedBy;
	std::string createdAt;
	std::string updatedAt;
	OptString deletedAt;
};

struct Environment {
	std::string id;
	std::string collectionId;
	std::string name;
	std::vector<VariableRow> variables;
	bool isActive = false;
	std::string createdAt;
	std::string updatedAt;
	OptString cloudUserId; // absent for purely local environments
};

using Globals = std::vector<VariableRow>;

struct ResponseRecord {
	int status = 0;
	std::string statusText;
	std::vector<std::pair<std::string, std::string>> headers;
	std::string body;
	std::string bodyEncoding = "utf8"; // utf8 or base64
	std::int64_t bodyBytes = 0;
	bool bodyTruncated = false;
	OptString bodySpillPath;
	std::int64_t latencyMs = 0; // to the response head
	std::int64_t totalMs = 0;   // the whole exchange; rows written before it existed read latencyMs
	std::string timestamp;
	std::string contentType;
	std::string finalUrl;
};

struct HistoryEntry {
	std::string id;
	std::string method;
	std::string url; // as sent: variables resolved, query rebuilt
	RequestRecord request; // the draft as it stood when sent
	ResponseRecord response;
	std::string createdAt;
};

// ---- defaults and constructors -------------------------------------------------------------

AuthConfig defaultRequestAuth(); // type inherit
AuthConfig defaultCollectionAuth(); // type none
// status 0, empty texts, utf8, timestamp now.
ResponseRecord emptyResponse();
// New id, "New request", GET, one blank header and query row, body none/json/"" , inherit,
// default settings, empty scripts, created and updated now.
RequestRecord newRequest();
// The same with each given camel-case field replacing the default.
RequestRecord newRequest(const json &fields);
// By sortOrder ascending, ties by name in locale-like order (case-insensitive first).
std::vector<Folder> sortSiblings(std::vector<Folder> folders);
std::vector<RequestRecord> sortSiblings(std::vector<RequestRecord> requests);
// The name order used for ties: letters compare without case first, lower case first on ties.
int localeCompare(std::string_view a, std::string_view b);

// ---- memory (camel-case) JSON --------------------------------------------------------------

void to_json(json &j, const KeyValueRow &v);
void from_json(const json &j, KeyValueRow &v);
void to_json(json &j, const VariableRow &v);
void from_json(const json &j, VariableRow &v);
void to_json(json &j, const FormDataRow &v);
void from_json(const json &j, FormDataRow &v);
void to_json(json &j, const AuthConfig &v);
void from_json(const json &j, AuthConfig &v);
void to_json(json &j, const BodyConfig &v);
void from_json(const json &j, BodyConfig &v);
void to_json(json &j, const RequestSettings &v);
void from_json(const json &j, RequestSettings &v);
void to_json(json &j, const RequestScripts &v);
void from_json(const json &j, RequestScripts &v);
void to_json(json &j, const Workspace &v);
void from_json(const json &j, Workspace &v);
void to_json(json &j, const Collection &v);
void from_json(const json &j, Collection &v);
void to_json(json &j, const Folder &v);
void from_json(const json &j, Folder &v);
void to_json(json &j, const RequestRecord &v);
void from_json(const json &j, RequestRecord &v);
void to_json(json &j, const Environment &v);
void from_json(const json &j, Environment &v);
void to_json(json &j, const ResponseRecord &v);
// Also the normalisation of the host's response: unknown encodings read as utf8,
// `bodyTruncated` only when exactly true, a timestamp without `T` is epoch seconds.
void from_json(const json &j, ResponseRecord &v);
void to_json(json &j, const HistoryEntry &v);
void from_json(const json &j, HistoryEntry &v);

// Variables with every secret row's value blanked: what storage and the cloud may hold.
std::vector<VariableRow> blankSecretValues(std::vector<VariableRow> variables);

// ---- row (SQLite column) form --------------------------------------------------------------
// Rows are objects keyed by column name; JSON columns hold JSON text, flags 0/1, nulls null.
// Writing blanks secret variable values; reading applies the stored-row normalisation.

// One column of a row as the database returned it, read in place without copying.
struct ColumnValue {
	enum class Type { Null, Integer, Real, Text };
	Type type = Type::Null;
	std::int64_t integer = 0;
	double real = 0;
	std::string_view text;
};

// A row straight from a statement: valid only while the statement stays on that row.
struct RowView {
	const std::vector<std::string> *names = nullptr;
	const std::vector<ColumnValue> *values = nullptr;
	// nullptr when the row has no such column.
	const ColumnValue *find(std::string_view column) const;
};

json workspaceToRow(const Workspace &v);
Workspace workspaceFromRow(const RowView &row);
Workspace workspaceFromRow(const json &row);
json collectionToRow(const Collection &v);
Collection collectionFromRow(const RowView &row);
Collection collectionFromRow(const json &row);
json folderToRow(const Folder &v);
Folder folderFromRow(const RowView &row);
Folder folderFromRow(const json &row);
RequestRecord requestFromRow(const RowView &row);
RequestRecord requestFromRow(const json &row);
json environmentToRow(const Environment &v);
Environment environmentFromRow(const RowView &row);
Environment environmentFromRow(const json &row);
json historyToRow(const HistoryEntry &v);
HistoryEntry historyFromRow(const RowView &row);
HistoryEntry historyFromRow(const json &row);
// The `variables` column of the globals row.
Globals globalsFromColumn(const json &variables_column);

// Parses JSON text; nullopt when it is not JSON.
std::optional<json> parseJsonText(std::string_view text);

// ---- cloud (hosted backend) form -----------------------------------------------------------

Payload collectionToCloud(const Collection &v);
Payload folderToCloud(const Folder &v);
Payload requestToCloud(const RequestRecord &v);
// user_id is the environment's cloudUserId when set, else `signed_in_user`.
Payload environmentToCloud(const Environment &v, const std::string &signed_in_user, const OptString &workspace_id,
                           const OptString &deleted_at = std::nullopt);
Payload globalsToCloud(const std::string &user_id, const Globals &variables, const std::string &updated_at);
// The response loses its spill path; a truncated body or one longer than 64 000 characters
// is cut to 64 000 characters with bodyTruncated true and bodyBytes the length kept.
Payload historyToCloud(const HistoryEntry &v, const std::string &user_id);

// A row from the hosted backend applied over an optional local record. nullopt when the row
// lacks an id or workspace_id (folders and requests: or collection_id).
std::optional<Collection> collectionFromRemote(const json &remote, const Collection *local);
std::optional<Folder> folderFromRemote(const json &remote, const Folder *local);
std::optional<RequestRecord> requestFromRemote(const json &remote, const RequestRecord *local);

// Validates and rebuilds a queued tree payload (`collections`, `folders`, `requests`) with
// exactly that table's columns, coerced as remote rows are. On failure `error` holds the
// message ("Unknown sync table x", "folders sync is missing collection_id", …).
struct PayloadCheck {
	Payload payload;
	std::string error;
	bool ok() const {
		return error.empty();
	}
};
PayloadCheck normaliseTreePayload(std::string_view table, const json &payload);

// ---- small coercions shared with the sync code ---------------------------------------------

// A string stays, null/missing gives the fallback, anything else becomes its text.
std::string coerceText(const json *value, const std::string &fallback);
// Blank or non-string gives null.
OptString coerceOptionalText(const json *value);
// Finite numbers and numeric text, else 0.
double coerceSortOrder(const json *value);
// null → fallback; booleans as is; numbers non-zero; text only "1" or "true".
bool coerceFavorite(const json *value, bool fallback);
// A JSON number for a sort order: whole numbers stay integers in the JSON text.
json numberJson(double value);

} // namespace zephra::data
