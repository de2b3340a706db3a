# Bad input to lcfit(): every case stops with a message that names the
# argument and the fault, before any native code runs.

test_that("lcfit() rejects bad input with a message naming argument and fault", {
  iv <- cbind(c(1, 2, 3), c(2, 4, 5))
  uni <- lcfit(Surv(left, right, type = "interval2") ~ 1, data = cosmesis)
  with_na <- data.frame(time = c(1, NA, 3, NA, 5), status = c(1, 1, 0, 1, 1),
                        row.names = c("a", "b", "c", "d", "e"))
  cases <- list(
    list(quote(lcfit(c("1", "2"))), "`y` must be numeric"),
    list(quote(lcfit(factor(1:3))), "`y` must be numeric"),
    list(quote(lcfit(data.frame(a = c("x", "y"), b = 1:2))), "`y` must be numeric"),
    list(quote(lcfit(cbind(1:3, 2:4, 3:5))), "`y` must have two columns"),
    list(quote(lcfit(c(1, NA, 3))), "`y` has NA at position 2"),
    list(quote(lcfit(c(1, Inf, 3))), "non-finite exact value at position 2"),
    list(quote(lcfit(cbind(c(1, NA), c(2, NA)))), "NA at both ends in row 2"),
    list(quote(lcfit(survival::Surv(c(1, NA, 3), c(1, 1, 0)))), "`y` has NA in observation 2"),
    list(quote(lcfit(survival::Surv(c(1, Inf, 3), c(1, 1, 0)))),
         "`y` has an infinite event time in observation 2"),
    list(quote(lcfit(cbind(c(1, 5), c(2, 4)))), "left end above its right end in observation 2"),
    list(quote(lcfit(cbind(c(1, -2), c(2, 4)), support = c(0, 10))),
         "observation 2 \\[-2, 4\\] outside the support"),
    list(quote(lcfit(cbind(c(1, 2), c(2, 40)), support = c(0, 10))),
         "observation 2 \\[2, 40\\] outside the support"),
    list(quote(lcfit(survival::Surv(c(-1, 2, 3), c(1, 1, 1)))), "outside the support \\[0, Inf\\]"),
    list(quote(lcfit(iv, support = c(5, 1))), "`support` must have its lower bound below"),
    list(quote(lcfit(iv, support = c(0, NA))), "`support` must be two numbers"),
    list(quote(lcfit(iv, support = "positive")), "`support` must be two numbers"),
    list(quote(lcfit(iv, weights = c(1, -1, 1))), "`weights` must be non-negative: position 2"),
    list(quote(lcfit(iv, weights = c(1, Inf, 1))), "`weights` must be finite: position 2"),
    list(quote(lcfit(iv, weights = c(1, NA, 1))), "`weights` has NA at position 2"),
    list(quote(lcfit(iv, weights = c(1, 1))), "`weights` must have one value per observation \\(3\\)"),
    list(quote(lcfit(iv, weights = c("1", "1", "1"))), "`weights` must be numeric"),
    list(quote(lcfit(iv, weights = c(0, 0, 0))), "`weights` sum to zero"),
    list(quote(lcfit(c(2, 2, 2))), "every observation exactly at 2"),
    list(quote(lcfit(c(1, 2, 3), weights = c(0, 1, 0))), "every observation exactly at 2"),
    list(quote(lcfit(cbind(c(2, 1, 0), c(2, 3, 5)))), "every exact observation at 2 and every interval containing it"),
    list(quote(lcfit(survival::Surv(c(3, 5, 8), c(0, 0, 0)))),
         "every observation right-censored while the support is unbounded above"),
    list(quote(lcfit(cbind(c(NA, NA), c(1, 3)))),
         "every observation left-censored while the support is unbounded below"),
    list(quote(lcfit(cbind(c(NA, 3), c(3, NA)))), "a single finite interval end \\(3\\)"),
    list(quote(lcfit(survival::Surv(c(0, 2), c(0, 1), type = "left"))),
         "observation 1 censored at the support bound 0"),
    list(quote(lcfit(survival::Surv(c(0, 1), c(2, 3), c(1, 1), type = "counting"))),
         "Surv object of type \"counting\""),
    list(quote(lcfit(iv, resolution = 0)), "`resolution` must be one finite number of at least 1"),
    list(quote(lcfit(iv, resolution = NA)), "`resolution` must be one finite number"),
    list(quote(lcfit(iv, grid = c(1, 20), support = c(0, 10))), "`grid` has positions outside the support"),
    list(quote(lcfit(iv, grid = "a")), "`grid` must be numeric"),
    list(quote(lcfit(iv, resolutoin = 10)), "lcfit\\(\\) got `resolutoin` it does not use"),
    list(quote(lcfit(iv, offset = no_such_object)), "lcfit\\(\\) got `offset` it does not use"),
    list(quote(lcfit(iv, data = data.frame())), "`data` is used only with a formula"),
    list(quote(lcfit(Surv(left, right, type = "interval2") ~ treatment, data = cosmesis)),
         "`y` must be a formula `Surv\\(...\\) ~ 1`"),
    list(quote(lcfit(numeric(0))), "`y` holds no observations"),
    # With a formula the weights and the response come from the rows of data.
    list(quote(lcfit(Surv(left, right, type = "interval2") ~ 1, data = cosmesis, weights = "w")),
         "`weights` must be numeric with one value per row of `data`, or a numeric column"),
    list(quote(lcfit(Surv(left, right, type = "interval2") ~ 1, data = cosmesis, weights = 1:2)),
         "`weights` must be numeric with one value per row of `data`"),
    list(quote(lcfit(Surv(time, status), data = with_na)),
         "`y` is a Surv\\(\\) response without its `~`: with `data`, write the formula `Surv\\(...\\) ~ 1`"),
    list(quote(lcfit(Surv(time, status) ~ 1, data = with_na)),
         "`y` has a missing value in row b of `data` \\(2 rows in all\\): .*with `subset`"),
    list(quote(lcfit(Surv(time, status) ~ 1, data = with_na, subset = -(1:2))),
         "`y` has a missing value in row d of `data` \\(1 row in all\\)"),
    list(quote(confint(uni)), "an lcfit fit has no coefficients: predict\\(fit, times, interval = \"confidence\"\\)"),
    list(quote(update(uni, . ~ . + treatment)), "lcfit\\(\\) fits no covariates \\(lcph\\(\\) fits them\\)"),
    list(quote(formula(lcfit(c(1, 2, 4)))), "the fit has no formula: lcfit\\(\\) was given its observations directly"),
    list(quote(lcfit()), "`y` is missing")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
  }
})

test_that("a NULL from native code becomes an error carrying its message", {
  # d_lc answers a query of the wrong kind with a console message and NULL.
  expect_error(tarvemix:::native_call(tarvemix:::C_d_lc, 1L, c(0, 1), c(0, 0),
                                      what = "the density"),
               "the density failed: d_lc: argument 'q' must be a numeric")
  # A successful call returns its value and prints nothing.
  expect_silent(v <- tarvemix:::native_call(tarvemix:::C_d_lc, 0.5, c(0, 1), c(0, 0)))
  expect_equal(v, 1)
})
