/*
 * Checks which command-line arguments filterLaunchLinks passes on as links. It returns the
 * matching arguments unchanged and in their original order, dropping the program path, flags and
 * everything else.
 */
#include "host/launch_links.hpp"

#include <gtest/gtest.h>

using zephra::host::filterLaunchLinks;

TEST(LaunchLinks, KeepsOnlyLinkArgumentsUnchangedAndInOrder) {
	struct Case {
		std::vector<std::string> args;
		std::vector<std::string> kept;
	};
	// In these cases an argument is kept for the orvane-api scheme, for invite-open, or when one
	// argument holds both invite and token=. Either half on its own is dropped.
	const Case cases[] = {
	    {{"/usr/bin/zephra"}, {}},
	    {{"/usr/bin/zephra", "orvane-api://invite?token=x"}, {"orvane-api://invite?token=x"}},
	    {{"/usr/bin/zephra", "orvane-api:"}, {"orvane-api:"}},
	    // The scheme in capitals is not ours: matching is case-sensitive.
	    {{"ORVANE-API://auth/callback?code=1"}, {}},
	    {{"https://x.supabase.co/functions/v1/invite-open?token=abc"}, {"https://x.supabase.co/functions/v1/invite-open?token=abc"}},
	    {{"invite-open"}, {"invite-open"}},
	    {{"my-invite-list", "token=1"}, {}}, // the two halves in different arguments
	    {{"x?invite=1&token=2"}, {"x?invite=1&token=2"}},
	    {{"invite"}, {}},
	    {{"token=1"}, {}},
	    {{"--flag", "orvane-api://auth/callback?code=1", "junk", "orvane-api://b"},
	     {"orvane-api://auth/callback?code=1", "orvane-api://b"}},
	    {{""}, {}},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(filterLaunchLinks(c.args), c.kept) << (c.args.empty() ? "" : c.args.back());
	}
}
