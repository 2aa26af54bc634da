// A DLL that loads but exports nothing: plughost must say it is no plug-in.
int noExportsLoaded(void)
{
    return 1;
}
