/*
 * Colours snippet text as HTML lines for display. highlightSnippet builds the language's keyword
 * set once, splits the text at each \n and runs every line through colourLine. That is a single
 * left-to-right scan that wraps comments, quoted strings, numbers and keywords in spans and
 * HTML-escapes all other text. No state crosses lines, so a string left open at a line's end is
 * closed there and the next line is scanned afresh.
 */
#include "interchange/snippets/snippet_highlight.hpp"

#include "base/html_escape.hpp"

#include <cctype>
#include <map>
#include <set>
#include <sstream>

namespace zephra::interchange {

namespace {

// Space-separated keywords per colouring language, built once on first use.
const std::map<std::string_view, std::string_view> &keywordLists() {
	static const std::map<std::string_view, std::string_view> lists = {
	    {"dart", "abstract as async await break case catch class const continue default else enum export extends false final "
	             "finally for if import in is new null return static super switch this throw true try typedef var void while with"},
	    {"js", "async await break case catch class const continue default else export false finally for from function if "
	           "import in let new null of return static switch this throw true try typeof undefined var void while"},
	    {"python", "and as class def elif else except False for from if import in is None not or pass print return True try with"},
	    {"go", "break case const continue default defer else for func go if import interface map nil package range return "
	           "struct switch type var"},
	    {"java", "abstract boolean break byte case catch char class const continue default else extends false final finally "
	             "float for if implements import int interface long new null package private protected public return static "
	             "this throw true try void while val var"},
	    {"csharp", "async await bool break case catch class const continue else false for if int namespace new null private "
	               "public return static string this true try using var void while"},
	    {"php", "as break case catch class const continue echo else elseif false foreach function if new null return true try use"},
	    {"ruby", "begin class def do else end false if nil require rescue return true"},
	    {"rust", "async await const else enum fn if impl let match mod mut pub return self struct use"},
	    {"swift", "as await class else false func if import let nil return self struct true try var"},
	    {"objc", "if else nil self void YES NO"},
	    {"ocaml", "let in fun open match with if then else"},
	    {"r", "if else function library TRUE FALSE NULL"},
	    {"powershell", "if else function param return $true $false"},
	    {"shell", "then fi do done if else export"},
	    {"http", "GET POST PUT PATCH DELETE HEAD OPTIONS HTTP"},
	};
	return lists;
}

// An unknown language falls back to the js list, and the list is split into a set on every call.
std::set<std::string> keywords(std::string_view language) {
	auto it = keywordLists().find(language);
	std::istringstream words(std::string(it == keywordLists().end() ? keywordLists().at("js") : it->second));
	std::set<std::string> out;
	for (std::string w; words >> w;) {
		out.insert(w);
	}
	return out;
}

// The highlighted text keeps its apostrophes: it sits in elements, never in attributes.
void escapeInto(std::string &out, std::string_view text) {
	base::appendHtmlEscaped(out, text, false);
}

void span(std::string &out, std::string_view cls, std::string_view text) {
	out += "<span class=\"";
	out += cls;
	out += "\">";
	escapeInto(out, text);
	out += "</span>";
}

// $ counts as a word character, so $true stays one word.
bool isWordStart(char c) {
	return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '$';
}
bool isWordChar(char c) {
	return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
}

std::string colourLine(std::string_view line, std::string_view language, const std::set<std::string> &kw) {
	if (line.empty()) {
		// An empty line becomes a non-breaking space instead of an empty string.
		return "&nbsp;";
	}
	// Python takes # as a comment anywhere. Shell, R and PowerShell take it only at line start or
	// after whitespace, so a#b is no comment. Every language but Python takes //.
	const bool hash_anywhere = language == "python";
	const bool hash_after_space = language == "shell" || language == "r" || language == "powershell";
	const bool slash_comments = language != "python";
	std::string out;
	size_t i = 0;
	while (i < line.size()) {
		char c = line[i];
		bool prev_space = i == 0 || std::isspace(static_cast<unsigned char>(line[i - 1]));
		if ((c == '#' && (hash_anywhere || (hash_after_space && prev_space))) ||
		    (slash_comments && c == '/' && i + 1 < line.size() && line[i + 1] == '/')) {
			span(out, "snip-cmt", line.substr(i));
			break;
		}
		// A quoted run goes to the matching quote, and a backslash skips the character after it,
		// so 'a\'b' is one string. With no closing quote the run reaches the line's end.
		if (c == '\'' || c == '"' || c == '`') {
			size_t j = i + 1;
			while (j < line.size() && line[j] != c) {
				j += line[j] == '\\' ? 2 : 1;
			}
			// j + 1 takes in the closing quote, and min clamps it when the quote is missing or a
			// final backslash stepped j past the end.
			j = std::min(j + 1, line.size());
			span(out, "snip-str", line.substr(i, j - i));
			i = j;
			continue;
		}
		// A digit starts a number only when no word character precedes it, and the run of digits
		// and dots, such as 3.14 or 1.2.3, becomes one span.
		if (std::isdigit(static_cast<unsigned char>(c)) && (i == 0 || !isWordChar(line[i - 1]))) {
			size_t j = i;
			while (j < line.size() && (std::isdigit(static_cast<unsigned char>(line[j])) || line[j] == '.')) {
				++j;
			}
			span(out, "snip-num", line.substr(i, j - i));
			i = j;
			continue;
		}
		if (isWordStart(c)) {
			size_t j = i;
			while (j < line.size() && isWordChar(line[j])) {
				++j;
			}
			std::string word(line.substr(i, j - i));
			// Matching is case-sensitive: for python, True is a keyword and true is not.
			if (kw.count(word)) {
				span(out, "snip-kw", word);
			} else {
				escapeInto(out, word);
			}
			i = j;
			continue;
		}
		// Anything else is escaped one byte at a time.
		escapeInto(out, line.substr(i, 1));
		++i;
	}
	return out;
}

} // namespace

// Gives one entry per line, so text ending in \n yields a final &nbsp; line and empty text yields
// a single &nbsp;.
std::vector<std::string> highlightSnippet(std::string_view text, std::string_view language) {
	auto kw = keywords(language);
	std::vector<std::string> lines;
	size_t start = 0;
	while (true) {
		size_t end = text.find('\n', start);
		lines.push_back(colourLine(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start), language, kw));
		if (end == std::string_view::npos) {
			break;
		}
		start = end + 1;
	}
	return lines;
}

} // namespace zephra::interchange
