/*
 * Turns a condition text into tokens once and evaluates them repeatedly against program variables
 * and robot signals. Setting a text lower-cases it, splits it and checks the order of tokens and
 * the parentheses. An evaluation leaves that token list untouched and works on copies: names
 * become numbers or truth values, number comparisons collapse to truth values, and a recursive
 * descent consumes the rest from the front. The copies and the depth counter are members, so two
 * evaluations of one parser must not overlap. Errors leave as exceptions, and a refused text stays
 * refused until another is set.
 */
#include "programs/BooleanLogicParser.h"
#include "foundation/StringUtils.h"

#include "foundation/Log.h"
#include "programs/ProgramMemory.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace Tarvik::BooleanLogicParser {

namespace {

using Logging::LogLevel;

// Deeper nesting than this (parentheses or "not" in operand position) is
// refused instead of running the recursive descent off the stack.
constexpr int kMaxDepth = 500;

char const* const kSyntaxError = "BooleanParser: Syntax Error!";

// The minus sign belongs to words, so "-5" is one number, but "a-b" is one variable name and not a
// subtraction. Capitals are missing because the text is lower-cased before it is split.
bool IsWordStart(char c) { return Parser::IsDigitOrLetter(c) || c == '_' || c == '#' || c == '-'; }

bool IsWordCharacter(char c) { return IsWordStart(c) || c == '.'; }

// VARIABLE counts as a value because the order is checked before any name is resolved.
bool IsValueToken(TokenTypes type) { return type == TRUE || type == FALSE || type == NUMBER || type == VARIABLE; }

// The number after a "din" or "gsig" prefix when the rest holds only digits
// (leading zeros allowed); huge numbers saturate. False for other names.
bool ChannelNumber(std::string const& name, std::size_t prefixLength, int& number) {
    // A bare "din" or "gsig" has no number and is left to be looked up as a variable.
    if (name.size() <= prefixLength) {
        return false;
    }
    long long value = 0;
    for (std::size_t i = prefixLength; i < name.size(); ++i) {
        if (!Parser::IsDigit(name[i])) {
            return false;
        }
        value = value * 10 + (name[i] - '0');
        // Capping after each digit keeps the next multiplication by ten within long long, however
        // many digits follow. The capped number then fails the caller's range check instead of
        // wrapping round to a valid channel.
        if (value > INT_MAX) {
            value = INT_MAX;
        }
    }
    number = static_cast<int>(value);
    return true;
}

Token BooleanToken(bool value) { return Token(value ? TRUE : FALSE); }

// Equality is exact, without a tolerance. Literals and number variables are both narrowed to float
// before they get here, so the two sides are compared at the same precision.
bool Compare(TokenTypes comparator, float left, float right) {
    switch (comparator) {
    case Equal:
        return left == right;
    case Bigger:
        return left > right;
    case Smaller:
        return left < right;
    case BiggerEqual:
        return left >= right;
    case SmallerEqual:
        return left <= right;
    default:
        return false;
    }
}

} // namespace

bool IsOperatorToken(TokenTypes type) { return type == AND || type == OR; }

// A range test: the comparators must stay consecutive in the enum, with Equal first and
// SmallerEqual last.
bool IsComparaterToken(TokenTypes type) { return type >= Equal && type <= SmallerEqual; }

// Parentheses are included because they may legitimately remain once comparisons are solved;
// Evaluate uses this test to find leftover numbers and comparators.
bool IsBooleanValueToken(TokenTypes type) {
    return type == TRUE || type == FALSE || type == OpenParenthesis || type == ClosedParenthesis;
}

std::string Token::toString() const {
    // Indexed by the enum value, so the order here must follow TokenTypes.
    static char const* const names[] = {"UNDEFINED ", "TRUE ",        "FALSE ",           "NEGATION ",
                                        "AND ",       "OR ",          "OpenParenthesis ", "ClosedParenthesis ",
                                        "NUMBER ",    "VARIABLE ",    "Equal ",           "Bigger ",
                                        "Smaller ",   "BiggerEqual ", "SmallerEqual "};
    char const* const typeName = type >= UNDEFINED && type <= SmallerEqual ? names[type] : "";
    char buffer[64];
    if (type == NUMBER) {
        std::snprintf(buffer, sizeof buffer, "Token %s  Value: %.1f", typeName, static_cast<double>(value));
        return buffer;
    }
    if (type == VARIABLE) {
        return std::string("Token ") + typeName + "  Name: " + name;
    }
    return std::string("Token ") + typeName + "  ";
}

// --- character classes ---

bool Parser::IsLetter(char c) { return c >= 'a' && c <= 'z'; }

bool Parser::IsDigit(char c) { return c >= '0' && c <= '9'; }

bool Parser::IsDigitOrLetter(char c) { return IsLetter(c) || IsDigit(c); }

// Digits only: "12" passes, "-1" and "1.2" do not. An empty text passes, since no character fails.
bool Parser::IsNumber(std::string const& text) {
    for (char c : text) {
        if (!IsDigit(c)) {
            return false;
        }
    }
    return true;
}

std::string Parser::ToLowerCase(std::string const& text) {
    std::string lower(text);
    for (char& c : lower) {
        // The cast to unsigned char is needed because tolower is undefined for negative values
        // other than EOF, which bytes above 127 would give where char is signed.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower;
}

// --- reading ---

int Parser::SetExpression(std::string const& text) {
    tokens.clear();
    resolved.clear();
    ClearSolved();
    syntaxError.clear();
    // Keywords and channel prefixes are matched in lower case only, so "AND" and "DIn3" depend on
    // this step. Variable names are looked up in lower case too.
    expression = ToLowerCase(text);
    try {
        int const count = Tokenize();
        CheckOrder();
        if (count > 0) {
            CheckParentheses();
        }
        return count;
    } catch (std::invalid_argument const& e) {
        // A refused expression is never evaluated in part.
        tokens.clear();
        syntaxError = e.what();
        throw;
    }
}

int Parser::Tokenize() {
    std::istringstream stream(expression);
    int count = 0;
    auto add = [&](Token token) {
        tokens.push_back(std::move(token));
        ++count;
    };
    // peek is compared as an int before it is narrowed to char; otherwise a byte of 255 could pass
    // for the end of the text.
    while (stream.peek() != std::char_traits<char>::eof()) {
        char const c = static_cast<char>(stream.peek());
        if (IsWordStart(c)) {
            add(ParseKeyword(stream));
            continue;
        }
        stream.get();
        switch (c) {
        case '!':
            add(Token(NEGATION));
            break;
        case '(':
            add(Token(OpenParenthesis));
            break;
        case ')':
            add(Token(ClosedParenthesis));
            break;
        // Equality is a single sign. "a == 5" yields two comparators in a row and "a != 5" a
        // negation after a value, and CheckOrder refuses both.
        case '=':
            add(Token(Equal));
            break;
        case '>':
        case '<': {
            bool const orEqual = stream.peek() == '=';
            if (orEqual) {
                stream.get();
            }
            add(Token(c == '>' ? (orEqual ? BiggerEqual : Bigger) : (orEqual ? SmallerEqual : Smaller)));
            break;
        }
        case '&':
        case '|':
            // Only the doubled forms are operators; a single one is a typo
            // that would otherwise silently drop the operator.
            if (stream.peek() != c) {
                throw std::invalid_argument(kSyntaxError);
            }
            stream.get();
            add(Token(c == '&' ? AND : OR));
            break;
        case '.':
            // A dot cannot begin a word: ".5" would read as 5.
            if (stream.peek() != std::char_traits<char>::eof() && IsWordCharacter(static_cast<char>(stream.peek()))) {
                throw std::invalid_argument(kSyntaxError);
            }
            break;
        default:
            // Blanks, tabs and other characters separate words.
            break;
        }
    }
    return count;
}

Token Parser::ParseKeyword(std::istringstream& stream) {
    std::string word;
    while (stream.peek() != std::char_traits<char>::eof() && IsWordCharacter(static_cast<char>(stream.peek()))) {
        word.push_back(static_cast<char>(stream.get()));
    }
    if (word == "true") {
        return Token(TRUE);
    }
    if (word == "false") {
        return Token(FALSE);
    }
    if (word == "and") {
        return Token(AND);
    }
    if (word == "or") {
        return Token(OR);
    }
    if (word == "not") {
        return Token(NEGATION);
    }
    // One letter makes the word a name, so "1e5" and "0x10" become variables and never reach
    // strtod.
    bool hasLetter = false;
    for (char c : word) {
        hasLetter = hasLetter || IsLetter(c);
    }
    if (!hasLetter) {
        // A word without letters must be one whole number: "5-3", "-" or
        // "1.2.3" are refused rather than read as their first part.
        char* end = nullptr;
        double const value = std::strtod(word.c_str(), &end);
        // For an empty word strtod's end equals the word's end, so the second test alone would
        // accept it as 0.
        if (word.empty() || end != word.c_str() + word.size()) {
            throw std::invalid_argument(kSyntaxError);
        }
        Token number(NUMBER);
        number.value = static_cast<float>(value);
        return number;
    }
    Token variable(VARIABLE);
    variable.name = std::move(word);
    return variable;
}

// An operator must follow a value or ")", a comparator must follow a value,
// "(" and "not" must not follow a value or ")", and two values need an
// operator or a comparator between them.
void Parser::CheckOrder() const {
    // The flags say what may not come next and are rewritten after each token. At the start an
    // operator is forbidden, so "and a" is refused, while "(" , "not" and a value may open the
    // text.
    bool operatorForbidden = true;
    bool comparatorForbidden = false;
    bool openForbidden = false;
    bool valueForbidden = false;
    for (Token const& token : tokens) {
        TokenTypes const type = token.type;
        if (IsOperatorToken(type) || type == NEGATION || type == OpenParenthesis) {
            if ((IsOperatorToken(type) && operatorForbidden) || (type == OpenParenthesis && openForbidden) ||
                (type == NEGATION && valueForbidden)) {
                throw std::invalid_argument(kSyntaxError);
            }
            operatorForbidden = true;
            comparatorForbidden = true;
            openForbidden = false;
            valueForbidden = false;
        } else if (IsComparaterToken(type)) {
            if (comparatorForbidden) {
                throw std::invalid_argument(kSyntaxError);
            }
            operatorForbidden = true;
            comparatorForbidden = true;
            openForbidden = true;
            valueForbidden = false;
        } else if (IsValueToken(type)) {
            if (valueForbidden) {
                throw std::invalid_argument(kSyntaxError);
            }
            operatorForbidden = false;
            comparatorForbidden = false;
            openForbidden = true;
            valueForbidden = true;
        } else if (type == ClosedParenthesis) {
            operatorForbidden = false;
            comparatorForbidden = true;
            openForbidden = true;
            valueForbidden = true;
        }
    }
}

void Parser::CheckParentheses() const {
    int open = 0;
    for (Token const& token : tokens) {
        if (token.type == OpenParenthesis) {
            ++open;
        } else if (token.type == ClosedParenthesis) {
            // Checked at each step and not just at the end, because ")(" has equal counts but the
            // wrong order.
            if (open == 0) {
                throw std::invalid_argument("BooleanParser: Missing (!");
            }
            --open;
        }
    }
    if (open > 0) {
        throw std::invalid_argument("BooleanParser: Missing )!");
    }
}

// --- evaluation ---

bool Parser::Evaluate(Programs::ProgramMemory* memory_, DataTypes::RobotState const& state) {
    // The tokens of a refused text were cleared, so without this test the caller would get the
    // empty-expression error instead of the real reason.
    if (!syntaxError.empty()) {
        throw std::invalid_argument(syntaxError);
    }
    EvaluateVariables(memory_, state);
    EvaluateComparisons();
    // Numbers and comparators still present mean a comparison lacked two numbers. A lone "5",
    // "din1 = 1" (a truth value against a number) and "1 < 2 < 3" (which leaves TRUE < 3) all end
    // here.
    for (Token const& token : solved) {
        if (!IsBooleanValueToken(token.type) && token.type != NEGATION && !IsOperatorToken(token.type)) {
            ClearSolved();
            Log::addError("ERROR: BooleanParser - Invalid Condition, Comparison not solved!");
            throw std::invalid_argument("BooleanParser: Invalid Condition, Comparison not solved!");
        }
    }
    // Parse lowers the depth only on a normal return, so an earlier evaluation that threw leaves
    // it raised.
    depth = 0;
    bool const result = Parse();
    if (!SolvedEmpty()) {
        // Something after the last operand: the condition was not read whole.
        ClearSolved();
        throw std::invalid_argument(kSyntaxError);
    }
    return result;
}

// Resolves all names before any logic runs, so an unknown variable fails the evaluation even where
// the other operand would decide the result. The memory may be null as long as the condition reads
// only channels and literals.
void Parser::EvaluateVariables(Programs::ProgramMemory* memory_, DataTypes::RobotState const& state) {
    memory = memory_;
    resolved.clear();
    for (Token const& token : tokens) {
        if (token.type != VARIABLE) {
            resolved.push_back(token);
            continue;
        }
        std::string const& name = token.name;
        int channel = 0;
        // Channel names win over variables: "din3" is always input 3, while "din3a" is looked up
        // in the memory. Channels count from 1, the arrays from 0, so "din0" is refused.
        if (name.compare(0, 3, "din") == 0 && ChannelNumber(name, 3, channel)) {
            if (channel < 1 || channel > DataTypes::RobotState::DigitalIOCount) {
                std::string const text = "invalid DIn number in condition (" + std::to_string(channel) + " > " +
                                         std::to_string(DataTypes::RobotState::DigitalIOCount) + ")";
                Log::addError(text);
                throw std::runtime_error(text);
            }
            resolved.push_back(BooleanToken(state.digitalInputs[channel - 1]));
            continue;
        }
        if (name.compare(0, 4, "gsig") == 0 && ChannelNumber(name, 4, channel)) {
            if (channel < 1 || channel > DataTypes::RobotState::GlobalSignalCount) {
                std::string const text = "invalid GSig number in condition (" + std::to_string(channel) + " > " +
                                         std::to_string(DataTypes::RobotState::GlobalSignalCount) + ")";
                Log::addError(text);
                throw std::runtime_error(text);
            }
            resolved.push_back(BooleanToken(state.globalSignals[channel - 1]));
            continue;
        }
        Token number(NUMBER);
        // The first dot splits variable and element: "p.x" reads x of p, while "p.x.y" asks for
        // element "x.y" and is refused.
        auto const dot = name.find('.');
        number.value = dot == std::string::npos ? GetVariableNumberValue(name)
                                                : GetVariablePositionElement(name.substr(0, dot), name.substr(dot + 1));
        resolved.push_back(number);
    }
}

// Replaces each number, comparator, number triple by one truth value and copies everything else.
// For "3 < 5 and din1" with the input on, the first three tokens become TRUE, then the loop below
// copies AND and TRUE, as fewer than three tokens are left.
void Parser::EvaluateComparisons() {
    ClearSolved();
    std::vector<Token> const& in = resolved;
    std::size_t i = 0;
    // Written as an addition because size() - 2 would wrap round for fewer than two tokens.
    while (i + 2 < in.size()) {
        if (in[i].type == NUMBER && IsComparaterToken(in[i + 1].type) && in[i + 2].type == NUMBER) {
            solved.push_back(BooleanToken(Compare(in[i + 1].type, in[i].value, in[i + 2].value)));
            i += 3;
        } else {
            solved.push_back(in[i]);
            ++i;
        }
    }
    for (; i < in.size(); ++i) {
        solved.push_back(in[i]);
    }
    resolved.clear();
}

// Reads one group up to its ")" or the end. AND has no precedence over OR; operands combine from
// left to right, so "true or false and false" is (true or false) and false, which gives false.
bool Parser::Parse() {
    if (++depth > kMaxDepth) {
        ClearSolved();
        throw std::invalid_argument("BooleanParser: Expression nested too deeply!");
    }
    if (SolvedEmpty()) {
        throw std::invalid_argument("BooleanLogicParser: empty expression!");
    }
    // Leading negations apply to the first operand only: "not a and b" is (not a) and b. Pairs
    // cancel out, and a run of them costs no recursion.
    int negations = 0;
    while (!SolvedEmpty() && SolvedFront().type == NEGATION) {
        PopSolved();
        ++negations;
    }
    bool result = ParseBoolean();
    if (negations % 2 == 1) {
        result = !result;
    }
    while (!SolvedEmpty() && IsOperatorToken(SolvedFront().type)) {
        TokenTypes const op = SolvedFront().type;
        PopSolved();
        if (SolvedEmpty()) {
            throw std::invalid_argument("BooleanParser: Missing expression after operand!");
        }
        // Parsed before it is combined, as && or || around the call would skip it when the result
        // is already decided and leave its tokens in the list.
        bool const operand = ParseBoolean();
        result = op == AND ? (result && operand) : (result || operand);
    }
    --depth;
    return result;
}

bool Parser::ParseBoolean() {
    if (!SolvedEmpty()) {
        TokenTypes const type = SolvedFront().type;
        if (type == TRUE || type == FALSE) {
            PopSolved();
            return type == TRUE;
        }
        if (type == OpenParenthesis) {
            PopSolved();
            bool const value = Parse();
            if (SolvedEmpty() || SolvedFront().type != ClosedParenthesis) {
                throw std::invalid_argument("BooleanParser: Expecting closing parenthesis!");
            }
            PopSolved();
            return value;
        }
        if (type == ClosedParenthesis) {
            throw std::invalid_argument("BooleanParser: Unexpected closing parenthesis!");
        }
    }
    // A "not" in operand position lands here, and Parse then reads the rest of the group as well:
    // "a and not b or c" is a and ((not b) or c). With no tokens left, as after a lone "not",
    // Parse throws the empty-expression error.
    return Parse();
}

// --- variables ---

bool Parser::GetVariableFromProgramMemory(std::string const& name, Programs::MemoryPosition* out) const {
    if (memory == nullptr) {
        Log::addError("BooleanParser: Memory not initialized!");
        throw std::runtime_error("BooleanParser: Memory not initialized");
    }
    try {
        // One locked access: a variable deleted meanwhile is simply absent.
        *out = memory->GetVariable(name);
    } catch (Programs::ProgramMemory::VariableNotDefined const&) {
        std::string const text = "BooleanParser: Could not find variable \"" + StringUtils::Excerpt(name) + "\"!";
        Log::addError(text);
        throw std::invalid_argument(text);
    }
    return true;
}

float Parser::GetVariableNumberValue(std::string const& name) const {
    Programs::MemoryPosition variable;
    GetVariableFromProgramMemory(name, &variable);
    if (variable.type != Programs::Number) {
        Log::instance()->addInternal(LogLevel::ERROR, "Memory: Variable %s is not a number variable!", name);
        throw std::invalid_argument("GetFromMemory: wrong var type");
    }
    return static_cast<float>(variable.value);
}

float Parser::GetVariablePositionElement(std::string const& name, std::string const& element) const {
    Programs::MemoryPosition variable;
    GetVariableFromProgramMemory(name, &variable);
    if (variable.type != Programs::Position) {
        Log::instance()->addInternal(LogLevel::ERROR, "Memory: Variable %s is not a position variable!", name);
        throw std::invalid_argument("GetFromMemory: wrong var type");
    }
    DataTypes::RobotState const& state = variable.position;
    std::string const lower = ToLowerCase(element);
    if (lower == "x" || lower == "y" || lower == "z") {
        // Rows 0 to 2 of column 3 hold x, y and z.
        return state.posCartRobot(lower[0] - 'x', 3);
    }
    if (lower == "a") {
        return state.a;
    }
    if (lower == "b") {
        return state.b;
    }
    if (lower == "c") {
        return state.c;
    }
    if (lower.size() == 2 && (lower[0] == 'a' || lower[0] == 'e')) {
        // Joints a1 to a6 map to indices 0 to 5 and e1 to e3 to 6 to 8. "a7" gives 6, above its
        // limit of 5, and "e4" gives 9, above 8, so neither reads a neighbour's value. The test
        // for '1' below keeps "a0" from giving -1.
        int const index = lower[1] - '1' + (lower[0] == 'e' ? 6 : 0);
        int const last = lower[0] == 'e' ? 8 : 5;
        if (lower[1] >= '1' && index <= last) {
            return state.posJointSetPoint[index];
        }
    }
    Log::instance()->addInternal(LogLevel::ERROR, "Memory: wrong element access: %s", lower);
    throw std::invalid_argument("GetFromMemory: wrong element access");
}

// --- debug output ---

void Parser::PrintTokenVector(std::vector<Token> const& tokenVector) {
    std::printf("\nTokenVector:\n");
    for (std::size_t i = 0; i < tokenVector.size(); ++i) {
        std::printf("%zu: %s\n", i, tokenVector[i].toString().c_str());
    }
    std::printf("\n");
}

void Parser::PrintTokenList(std::list<Token> const& tokenList) {
    std::printf("\nTokenList Size %zu:\n", tokenList.size());
    std::size_t i = 0;
    for (Token const& token : tokenList) {
        std::printf("%zu: %s\n", i++, token.toString().c_str());
    }
    std::printf("\n");
}

// --- front end ---

int BooleanLogicParserFrontend::SetExpression(std::string const& text) {
    // Stored before parsing, so the text stays here in its own spelling even when the parser
    // refuses it and throws.
    expression = text;
    return parser.SetExpression(text);
}

bool BooleanLogicParserFrontend::GetCurrentResult(Programs::ProgramMemory* memory, DataTypes::RobotState* state) {
    // Only the state is checked here, because the parser takes it by reference; a null memory is
    // passed on and matters only once a variable is read.
    if (state == nullptr) {
        throw std::runtime_error("BooleanParser: Robot state not initialized");
    }
    return parser.Evaluate(memory, *state);
}

} // namespace Tarvik::BooleanLogicParser
