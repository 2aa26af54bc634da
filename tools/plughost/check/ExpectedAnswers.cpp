#include "ExpectedAnswers.h"

bool loadExpectedAnswers(const std::wstring&, ExpectedAnswers&, std::string& problem)
{
    problem = "--expect is being built";
    return false;
}
