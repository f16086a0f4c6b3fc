/* The module's code comes whole from the engine archive it links; this unit only gives
 * the build a source to attach the link to. */
typedef int tarnik_engine_module_unit;
