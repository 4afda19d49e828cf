/*
 * Starts the program, passing the QML registration as a callback.
 */
#include "app/EntryPoint.h"
#include "main/QmlRegistration.h"

int main(int argc, char* argv[])
{
    return EntryPoint::run(argc, argv, registerQmlTypes);
}
