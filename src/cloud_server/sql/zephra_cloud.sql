-- The server's own state: applied migrations and auth sessions. Kept out of supabase/migrations
-- because a hosted project has its own auth service and never needs these tables.
CREATE SCHEMA IF NOT EXISTS zephra_cloud;

CREATE TABLE IF NOT EXISTS zephra_cloud.schema_migrations (
	name text PRIMARY KEY,
	applied_at timestamptz NOT NULL DEFAULT now()
);

CREATE TABLE IF NOT EXISTS zephra_cloud.sessions (
	id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
	user_id uuid NOT NULL,
	created_at timestamptz NOT NULL DEFAULT now(),
	revoked_at timestamptz
);
CREATE INDEX IF NOT EXISTS sessions_user_id ON zephra_cloud.sessions (user_id);

-- Refresh tokens only as SHA-256 hashes; used_at marks a rotated token, whose reuse revokes the session.
CREATE TABLE IF NOT EXISTS zephra_cloud.refresh_tokens (
	token_hash text PRIMARY KEY,
	session_id uuid NOT NULL REFERENCES zephra_cloud.sessions (id) ON DELETE CASCADE,
	user_id uuid NOT NULL,
	created_at timestamptz NOT NULL DEFAULT now(),
	used_at timestamptz
);

-- One-time codes of the PKCE flow, hashed like refresh tokens.
CREATE TABLE IF NOT EXISTS zephra_cloud.flow_states (
	code_hash text PRIMARY KEY,
	user_id uuid NOT NULL,
	code_challenge text NOT NULL,
	code_challenge_method text NOT NULL,
	created_at timestamptz NOT NULL DEFAULT now(),
	used_at timestamptz
);

-- E-mail confirmation links of sign-ups, hashed.
CREATE TABLE IF NOT EXISTS zephra_cloud.confirmations (
	token_hash text PRIMARY KEY,
	user_id uuid NOT NULL,
	redirect_to text,
	code_challenge text,
	code_challenge_method text,
	expires_at timestamptz NOT NULL,
	used_at timestamptz
);
