# anova(), drop1(), extractAIC() and step() for lcph fits. The tables are
# checked against separate fits made by the test.

d <- methods_data(80, seed = 3)
f1 <- lcph(Surv(left, right, type = "interval2") ~ x1, data = d)
f2 <- lcph(Surv(left, right, type = "interval2") ~ x1 + x2, data = d)
f3 <- lcph(Surv(left, right, type = "interval2") ~ x1 + x2 + x3, data = d)
f0 <- lcph(Surv(left, right, type = "interval2") ~ 1, data = d)

test_that("anova of one fit adds the terms sequentially", {
  a <- anova(f3)
  expect_s3_class(a, "anova")
  expect_equal(rownames(a), c("NULL", "x1", "x2", "x3"))
  ll <- c(f0$loglik, f1$loglik, f2$loglik, f3$loglik)
  expect_equal(a$loglik, ll)
  expect_equal(a$Chisq, c(NA, 2 * diff(ll)))
  expect_equal(a$Df, c(NA, 1, 1, 1))
  expect_equal(a[["Pr(>|Chi|)"]], c(NA, stats::pchisq(2 * diff(ll), 1, lower.tail = FALSE)))
  # The baseline alone is the fit's own starting point.
  expect_equal(a$loglik[1L], f3$loglik_null)
  # A factor term counts its columns.
  fg <- lcph(Surv(left, right, type = "interval2") ~ x1 + g, data = d)
  expect_equal(anova(fg)$Df, c(NA, 1, 2))
  expect_output(print(a), "Terms added sequentially")
})

test_that("anova of nested fits is a likelihood-ratio table", {
  a <- anova(f1, f3)
  expect_equal(a$loglik, c(f1$loglik, f3$loglik))
  expect_equal(a$Chisq[2L], 2 * (f3$loglik - f1$loglik))
  expect_equal(a$Df[2L], 2)
  expect_equal(a[["Pr(>|Chi|)"]][2L],
               stats::pchisq(2 * (f3$loglik - f1$loglik), 2, lower.tail = FALSE))
  expect_equal(anova(f1, f2, f3)$Df, c(NA, 1, 1))
  other <- lcph(Surv(left, right, type = "interval2") ~ x1, data = d[-1, ])
  expect_error(anova(f1, other), "different numbers of observations")
  expect_error(anova(f1, lm(x1 ~ x2, data = d)), "^anova\\(\\) compares lcph fits only$")
  cox <- survival::coxph(Surv(left + 1, !is.na(right)) ~ x1, data = d)
  expect_error(anova(f1, cox), "compares lcph fits only: a coxph fit's log-likelihood is a partial likelihood")
  expect_error(anova(f1, foo = 1), "got `foo`")
  # Fits of other engines or grids maximise over other baselines.
  ref <- lcph(Surv(left, right, type = "interval2") ~ x1 + x2 + x3, data = d,
              engine = "reference", resolution = 10)
  expect_warning(a <- anova(f1, ref),
                 paste("different settings \\(newton engine; reference engine \\(moveKnots =",
                       "TRUE, resolution = 10\\)\\): their log-likelihoods"))
  expect_equal(a$loglik, c(f1$loglik, ref$loglik))
  expect_silent(anova(f1, f2))
})

test_that("extractAIC, drop1 and step use the coefficient count", {
  expect_equal(extractAIC(f3), c(3, -2 * f3$loglik + 6))
  expect_equal(extractAIC(f3, k = log(80)), c(3, -2 * f3$loglik + 3 * log(80)))
  dr <- drop1(f3, test = "Chisq")
  expect_equal(dr["x3", "LRT"], 2 * (f3$loglik - f2$loglik))
  f13 <- lcph(Surv(left, right, type = "interval2") ~ x1 + x3, data = d)
  expect_equal(dr["x2", "LRT"], 2 * (f3$loglik - f13$loglik))
  ad <- add1(f1, ~ . + x2 + x3, test = "Chisq")
  expect_equal(ad["x3", "LRT"], 2 * (f13$loglik - f1$loglik))
  expect_equal(ad["x2", "LRT"], 2 * (f2$loglik - f1$loglik))
  # step ends at a model that no single deletion improves, and that model
  # is the fit of its formula.
  s <- step(f3, trace = 0)
  expect_s3_class(s, "lcph")
  kept <- attr(s$terms, "term.labels")
  expect_true(length(kept) < 3L && "x1" %in% kept)
  direct <- lcph(stats::reformulate(kept, quote(Surv(left, right, type = "interval2"))),
                 data = d)
  expect_equal(s$loglik, direct$loglik)
  final <- drop1(s)
  expect_true(all(final$AIC[-1L] > final$AIC[1L]))
})

test_that("refits pass the fit's other arguments and keep its rows", {
  fk <- lcph(Surv(left, right, type = "interval2") ~ x1 + x2, data = d, moveKnots = FALSE,
             resolution = 10, engine = "reference")
  a <- anova(fk)
  ref <- lcph(Surv(left, right, type = "interval2") ~ x1, data = d, moveKnots = FALSE,
              resolution = 10, engine = "reference")
  expect_equal(a$loglik[2L], ref$loglik)
  expect_false(isTRUE(all.equal(ref$loglik, f1$loglik)))
  holes <- d
  holes$x2[c(2, 9)] <- NA
  fh <- lcph(Surv(left, right, type = "interval2") ~ x1 + x2, data = holes)
  expect_error(drop1(fh), "number of rows in use has changed")
  # anova() of one fit refits on the fit's own rows, as anova.coxph does:
  # the sub-models leave out the rows with x2 missing too.
  a <- anova(fh)
  complete <- holes[-c(2, 9), ]
  expect_equal(a$loglik[1:2], c(
    lcph(Surv(left, right, type = "interval2") ~ 1, data = complete)$loglik,
    lcph(Surv(left, right, type = "interval2") ~ x1, data = complete)$loglik))
  expect_equal(a$loglik[1L], fh$loglik_null)
  expect_false(isTRUE(all.equal(a$loglik[2L], f1$loglik)))
})

test_that("sub-models keep transformed terms and the fit's engine settings", {
  # poly() columns come from the fit's model frame, not from re-evaluating
  # poly() on fewer terms; the interaction is added last.
  fp <- lcph(Surv(left, right, type = "interval2") ~ poly(x1, 2) + g + x2:x3, data = d,
             control = lcph_control(toler.grad = 1e-10))
  a <- anova(fp)
  expect_equal(rownames(a), c("NULL", "poly(x1, 2)", "g", "x2:x3"))
  expect_equal(a$Df, c(NA, 2, 2, 1))
  expect_equal(a$loglik[3L], lcph(Surv(left, right, type = "interval2") ~ poly(x1, 2) + g,
                                  data = d)$loglik, tolerance = 1e-8)
  expect_equal(fp$control$toler.grad, 1e-10)
})

test_that("formula() is the model formula without the terms' attributes", {
  fo <- formula(f3)
  expect_identical(attributes(fo)$class, "formula")
  expect_null(attr(fo, "term.labels"))
  expect_equal(deparse(fo), "Surv(left, right, type = \"interval2\") ~ x1 + x2 + x3")
  expect_equal(coef(lcph(fo, data = d)), coef(f3))
})
