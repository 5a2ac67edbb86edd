/*
 * Row is a plain aggregate, so Row{1} sets its id directly.
 */
#pragma once
namespace rowtest {
struct Row { int id; };
int rowCount();
}
