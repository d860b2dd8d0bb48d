#pragma once
// The numbers of the Windows resources and of the window's controls and menu entries. They
// stay as they are: the end-to-end tests find the controls by them.

// Resources.
#define KORVANE_IDI_APP 1
#define KORVANE_IDI_BBRETRY 11
#define KORVANE_IDI_BBCLOSE 12
#define KORVANE_IDI_BBNO 13
#define KORVANE_IDI_BBYES 14

// The form's controls, by their design names.
#define KORVANE_ID_LABEL1 101
#define KORVANE_ID_LABEL2 102
#define KORVANE_ID_LABEL3 103
#define KORVANE_ID_LABEL4 104
#define KORVANE_ID_EDIT1 201
#define KORVANE_ID_EDIT2 202
#define KORVANE_ID_BITBTN1 301
#define KORVANE_ID_BITBTN2 302
#define KORVANE_ID_BITBTN3 303
#define KORVANE_ID_BITBTN4 304

// The window's context menu.
#define KORVANE_ID_RECORD 401
#define KORVANE_ID_STOP_RECORDING 402
#define KORVANE_ID_OTHER_PORT 410
#define KORVANE_ID_DEFAULT_PORT 411
#define KORVANE_ID_LISTED_PORT 420  // 420, 421, ...: the ports listed, in their order

// The "Other port" dialog.
#define KORVANE_ID_OTHER_EDIT 501
#define KORVANE_IDD_OTHER_PORT 600
