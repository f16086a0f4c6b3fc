// Unit tests share the machine with the page tests and the native build in `make test`: waits
// for the page to settle get room enough that a busy machine never fails a correct test.
import { configure } from "@testing-library/react";

configure({ asyncUtilTimeout: 5000 });
